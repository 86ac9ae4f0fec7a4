// Gain of the PGA2505 microphone preamplifier, one 16-bit word over SPI on
// /dev/spidev4.0. All access goes through fpDevops().
#pragma once

// (Re)opens and configures the port (SPI mode 0, 16-bit words, 4 MHz); on a
// failure the port stays closed, and the next gain opens it again.
void ibp_micGain_init();
// Sends the word iGain & 0x1F (opening the port first if it is closed); a
// failed transfer closes the port.
void ibp_micGain_setGain(int iGain);
// Closes the port.
void ibp_micGain_close();

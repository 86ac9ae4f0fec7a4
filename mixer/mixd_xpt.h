// Crosspoint, flow and transmit stream management: turns the configured
// routing into running state while the mixer runs. Main context only; every
// change follows the publication rules of mixd_sync.h.
#pragma once

#include "records.h"

int mixd_xpt_add(mixd_xpt *xpt);
int mixd_xpt_del(mixd_xpt *xpt);
void mixd_update_rtp_sources();
int mix_ref(const char *id);
void mix_gain_set(int imix_out, int imix_inp, float g);
void calc_mix_mode(int imix);
void mixs_prune();
void dst_init(rtp_dst *dst, int idst);
int dst_in_use(const rtp_dst *dst);
void dst_flow_start(rtp_dst *dst, const mixd_xpt *xpt);
void dst_flow_stop(rtp_dst *dst);
int match_xpt_dst(const mixd_xpt *xpt, const rtp_dst *dst);
int rtp_src_cmp(const rtp_src *s, const src *p);
void debug_print_flow(char mark, const rtp_dst *dst);
void debug_print_src(char mark, const rtp_src *s, const src *p);

// Placeholders for engine functions whose modules are not built in yet. Each
// is deleted from here when its real function lands.
#include "mixd.h"

#include <cstring>

// Flow record reset (crosspoint management); keeps the documented initial state.
void dst_init(rtp_dst *dst, int idst)
{
    std::memset(dst, 0, sizeof *dst);
    dst->index = idst;
    dst->eaec_source = -1;
    INIT_LIST_HEAD(&dst->ep[0].rtp_sk_ep_list);
}
// Debug switch of the sound device module.
int alsa_debug;
// Sound device (ALSA): no device yet, so report failure as a missing device would.
int alsa_open()
{
    return -1;
}
// Socket load (RTP sockets): no sockets yet.
int calculate_load()
{
    return 0;
}
// Echo-canceller library start-up: nothing to report yet.
void eaec_lib_init() {}
// Limiter-compressor models start-up: no models yet.
void CG_limcom_init() {}
// Crosspoint removal (crosspoint management): nothing is running yet.
int mixd_xpt_del(mixd_xpt *)
{
    return 0;
}
// Transmit stream update (crosspoint management): no streams yet.
void mixd_update_rtp_sources() {}
// Crosspoint start (crosspoint management): accepted, nothing applied yet.
int mixd_xpt_add(mixd_xpt *)
{
    return 0;
}

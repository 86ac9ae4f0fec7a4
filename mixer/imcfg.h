// Configuration file loader: reads GLB, XPT and SRC lines, compares the
// crosspoints with the running ones and applies only the differences.
#pragma once

#include "records.h"

#include <cstdio>

// One crosspoint configuration on one of the loader's lists.
struct xpt {
    mixd_xpt cfg;
    list_head list;
};

extern list_head xpts;     // running crosspoints
extern list_head xpts_new; // to hand to xpt_add at the end of a load
extern list_head xpts_del; // to hand to xpt_del at the end of a load
extern src srcs[MIXD_NUM_SRC_CFG];
extern int srcs_used;
extern char ifs[40];
// Announcements (GLB): a SAP group beside 239.255.255.255 ("" = none) and the
// PTP grandmaster the media clock follows, "GMID[:DOMAIN]" ("" = not given).
extern char sapa[40];
extern char ptp_ref[40];

// The crosspoint management calls a load ends with. They default to the
// engine's functions; tests install a table of their own to watch them.
struct imcfg_xpt_ops {
    int (*xpt_del)(mixd_xpt *xpt);
    void (*update_rtp_sources)();
    int (*xpt_add)(mixd_xpt *xpt);
};
extern imcfg_xpt_ops imcfg_ops;

// Lines are read into a buffer of this size; longer lines come in pieces.
constexpr int IMCFG_LINE_BUF = 2050;

int imcfg_load(const char *fname);
// One load from an open file (null: no lines); fname names it in messages.
int imcfg_load_file(FILE *f, const char *fname);
int imcfg_load_xpt(const char *line);
int imcfg_load_src(const char *line);
void imcfg_load_glb(const char *line);
// Dispatches one line (a comment, GLB, XPT, SRC or anything else).
void imcfg_load_line(const char *line);
void rtp_fmt_parse(rtp_fmt *fmt, const char *text, const char *tag);
void rtpa2ep(const char *rtpa, const char *ifa, rtp_ep_spec *eps, int n);
void imcfg_limcom(struct limcom_params *lp, const char *text);
void imcfg_vox(mixd_vox_cfg *vox, const char *text);
// Frees every crosspoint record and empties the lists and srcs.
void imcfg_reset();

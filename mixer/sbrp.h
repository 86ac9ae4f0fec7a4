// Tag-value text: tokens such as mix:3, pdly=96 or src:"a b" separated by
// runs of blanks and commas; quotes group, a backslash takes the next
// character literally. Stateless; only sbr_valdup allocates.
#pragma once

#include <cstddef>

const char *sbr_nextval(const char *s);
const char *sbr_findtag(const char *s, const char *name, int l);
const char *sbr_findval(const char *s, const char *name);
size_t sbr_copyval(char *buf, const char *s, int buf_size);
unsigned long sbr_url2ip_port(const char *url, unsigned short *udp_port,
                              unsigned short udp_port_default);
int sbr_vallen(const char *v);
char *sbr_valdup(const char *v);
long sbr_vall(const char *v);
long sbr_getl(const char *s, const char *name, long def);
int sbr_escape(char *dst, size_t d_len, const char *s);

// Address value of sbr_url2ip_port for text that is not an address.
constexpr unsigned long SBR_NO_ADDR = 0xFFFFFFFFul;

/* Binary measurement data file: header records and the reader.
 *
 * File layout: a header of 834 or 4096 bytes (chosen by the magic number in
 * its first four bytes), then an optional intensity section (unsigned 16-bit
 * cells, n_buckets frames of width x height) and an optional phase section
 * (signed 32-bit cells, width x height). Every number is big-endian except
 * sys_3_wide (offset 798), which is stored little-endian.
 *
 * The header record keeps every field from offset 76 (time_stamp) to the end
 * of the 4096-byte layout in file order, uninterpreted runs included, each as
 * the type of its width (text as char, unconverted bytes as uint8_t, numbers
 * as 16- or 32-bit values in host order), so that nothing is lost. The file
 * offset of each field is in the comment beside it; u16_NNN, u32_NNN and
 * raw_NNN name uninterpreted runs by their file offset. The record puts every
 * 32-bit field on a 4-byte boundary (the file does not); the offsets below are
 * checked at compile time. */
#ifndef QUEM_DATAFILE_H
#define QUEM_DATAFILE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "quem/common.h"
#include "quem/matrix.h"

QUEM_BEGIN_DECLS

/* Magic numbers (first four bytes, big-endian) and header sizes. */
#define DF_MAGIC_V1 ((int32_t)0x881B036F) /* 834-byte header */
#define DF_MAGIC_V2 ((int32_t)0x881B0370) /* 834-byte header */
#define DF_MAGIC_V3 ((int32_t)0x881B0371) /* 4096-byte header */
#define DF_HEADER_SIZE_SHORT 834
#define DF_HEADER_SIZE_LONG 4096
/* Bytes of a header image opened up by df_expand_header (4096 + 9 x 2). */
#define DF_HEADER_IMAGE_SIZE 4114

/* Software information (file offsets 10 to 47). */
typedef struct df_sw_info {
  int16_t sw_type;  /* 10: software that wrote the file, 0 to 3 */
  char sw_text[30]; /* 12: always terminated */
  int16_t sw_num1;  /* 42 */
  int16_t sw_num2;  /* 44 */
  int16_t sw_num3;  /* 46 */
} df_sw_info;

/* The header from time_stamp (file offset 76) on. */
typedef struct df_header {
  int32_t time_stamp;               /* 76; seconds since 1970-01-01 00:00 UTC; 0 or less: no time */
  char comment[82];                 /* 80; at most 81 characters, always terminated */
  int16_t src_1;                    /* 162 */
  float scale_factor;               /* 164; grid scale = phase resolution counts / scale_factor */
  float wavelength;                 /* 168; metres */
  float req_3;                      /* 172 */
  float req_4;                      /* 176 */
  float mag_1;                      /* 180 */
  float req_5;                      /* 184 */
  int16_t acq;                      /* 188 */
  int16_t iac;                      /* 190 */
  int16_t rmp_1;                    /* 192 */
  int16_t rmp_2;                    /* 194 */
  int16_t rmp_3;                    /* 196 */
  float mag_2;                      /* 198 */
  int16_t llv_1;                    /* 202 */
  float llv_2;                      /* 204 */
  uint8_t raw_208[2];               /* 208 */
  int32_t mod_1;                    /* 210 */
  int32_t mod_2;                    /* 214 */
  int16_t phase_res;                /* 218; 0 LO (4096 counts/fringe), 1 HI (32768), 2 SUPER (131072) */
  int32_t con_1;                    /* 220 */
  int16_t con_2;                    /* 224 */
  float con_3;                      /* 226 */
  int16_t con_4;                    /* 230 */
  int16_t sgn;                      /* 232 */
  int16_t req_1;                    /* 234 */
  int16_t req_2;                    /* 236 */
  int16_t sys_1;                    /* 238 */
  int16_t sys_2;                    /* 240 */
  int16_t sys_3;                    /* 242; SYS 3 when sys_3_wide is 0 */
  int16_t sys_4;                    /* 244 */
  char onm[12];                     /* 246; at most 11 characters, always terminated */
  char pnm[40];                     /* 258; at most 39 characters, always terminated */
  int16_t sur_flag;                 /* 298; non-zero: surface; 0: wavefront */
  int16_t pac;                      /* 300 */
  int16_t err_num;                  /* 302 */
  uint8_t raw_304[16];              /* 304 */
  char psn[40];                     /* 320; at most 39 characters, always terminated */
  float mag_3;                      /* 360 */
  int16_t mag_4;                    /* 364 */
  uint16_t u16_366;                 /* 366 */
  uint32_t u32_368;                 /* 368 */
  uint16_t u16_372[2];              /* 372 */
  uint32_t u32_376[2];              /* 376 */
  uint16_t u16_384;                 /* 384 */
  uint32_t u32_386[3];              /* 386 */
  uint8_t raw_398[8];               /* 398 */
  uint16_t u16_406;                 /* 406 */
  uint8_t raw_408[20];              /* 408 */
  uint16_t u16_428;                 /* 428 */
  uint32_t u32_430[17];             /* 430; converted, not interpreted (the 18th of the run is llv_3) */
  float llv_3;                      /* 498 */
  uint8_t raw_502[32];              /* 502 */
  char err_text[28];                /* 534; at most 27 characters, always terminated */
  uint8_t raw_562[172];             /* 562 */
  uint16_t u16_734;                 /* 734 */
  uint8_t raw_736[62];              /* 736 */
  int32_t sys_3_wide;               /* 798; wide SYS 3, used when non-zero; stored LITTLE-endian in the file */
  uint8_t raw_802[14];              /* 802 */
  uint16_t u16_816;                 /* 816 */
  uint8_t raw_818[16];              /* 818 */
  uint16_t u16_834[2];              /* 834; 4096-byte header only from here on (zero from an 834-byte one) */
  uint16_t u16_838[2];              /* 838 */
  uint32_t u32_842[7];              /* 842 */
  uint8_t raw_870[28];              /* 870 */
  int16_t format_marker;            /* 898; 3 whenever the header is 4096 bytes, whatever the file holds */
  uint16_t u16_900[2];              /* 900 */
  uint8_t raw_904[30];              /* 904 */
  uint32_t u32_934;                 /* 934 */
  uint8_t raw_938[60];              /* 938 */
  uint32_t u32_998[10];             /* 998 */
  uint8_t raw_1038[88];             /* 1038 */
  uint32_t u32_1126[23];            /* 1126 */
  uint8_t raw_1218[32];             /* 1218 */
  uint32_t u32_1250[3];             /* 1250 */
  uint8_t raw_1262[2];              /* 1262 */
  uint16_t u16_1264;                /* 1264 */
  uint32_t u32_1266[14];            /* 1266 */
  uint8_t raw_1322[2];              /* 1322 */
  uint16_t u16_1324;                /* 1324 */
  uint32_t u32_1326[14];            /* 1326 */
  uint8_t raw_1382[2];              /* 1382 */
  uint16_t u16_1384;                /* 1384 */
  uint32_t u32_1386[14];            /* 1386 */
  uint8_t raw_1442[4];              /* 1442 */
  uint32_t u32_1446[2];             /* 1446 */
  uint8_t raw_1454[2642];           /* 1454 */
} df_header;

#ifdef __cplusplus
#define DF_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define DF_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif
#define DF_ASSERT_OFFSET(field, offset) \
  DF_STATIC_ASSERT(offsetof(df_header, field) == (offset), "df_header: offset of " #field)
DF_ASSERT_OFFSET(time_stamp, 0);
DF_ASSERT_OFFSET(comment, 4);
DF_ASSERT_OFFSET(src_1, 86);
DF_ASSERT_OFFSET(scale_factor, 88);
DF_ASSERT_OFFSET(wavelength, 92);
DF_ASSERT_OFFSET(req_3, 96);
DF_ASSERT_OFFSET(req_4, 100);
DF_ASSERT_OFFSET(mag_1, 104);
DF_ASSERT_OFFSET(req_5, 108);
DF_ASSERT_OFFSET(acq, 112);
DF_ASSERT_OFFSET(iac, 114);
DF_ASSERT_OFFSET(rmp_1, 116);
DF_ASSERT_OFFSET(rmp_2, 118);
DF_ASSERT_OFFSET(rmp_3, 120);
DF_ASSERT_OFFSET(mag_2, 124);
DF_ASSERT_OFFSET(llv_1, 128);
DF_ASSERT_OFFSET(llv_2, 132);
DF_ASSERT_OFFSET(raw_208, 136);
DF_ASSERT_OFFSET(mod_1, 140);
DF_ASSERT_OFFSET(mod_2, 144);
DF_ASSERT_OFFSET(phase_res, 148);
DF_ASSERT_OFFSET(con_1, 152);
DF_ASSERT_OFFSET(con_2, 156);
DF_ASSERT_OFFSET(con_3, 160);
DF_ASSERT_OFFSET(con_4, 164);
DF_ASSERT_OFFSET(sgn, 166);
DF_ASSERT_OFFSET(req_1, 168);
DF_ASSERT_OFFSET(req_2, 170);
DF_ASSERT_OFFSET(sys_1, 172);
DF_ASSERT_OFFSET(sys_2, 174);
DF_ASSERT_OFFSET(sys_3, 176);
DF_ASSERT_OFFSET(sys_4, 178);
DF_ASSERT_OFFSET(onm, 180);
DF_ASSERT_OFFSET(pnm, 192);
DF_ASSERT_OFFSET(sur_flag, 232);
DF_ASSERT_OFFSET(pac, 234);
DF_ASSERT_OFFSET(err_num, 236);
DF_ASSERT_OFFSET(raw_304, 238);
DF_ASSERT_OFFSET(psn, 254);
DF_ASSERT_OFFSET(mag_3, 296);
DF_ASSERT_OFFSET(mag_4, 300);
DF_ASSERT_OFFSET(u16_366, 302);
DF_ASSERT_OFFSET(u32_368, 304);
DF_ASSERT_OFFSET(u16_372, 308);
DF_ASSERT_OFFSET(u32_376, 312);
DF_ASSERT_OFFSET(u16_384, 320);
DF_ASSERT_OFFSET(u32_386, 324);
DF_ASSERT_OFFSET(raw_398, 336);
DF_ASSERT_OFFSET(u16_406, 344);
DF_ASSERT_OFFSET(raw_408, 346);
DF_ASSERT_OFFSET(u16_428, 366);
DF_ASSERT_OFFSET(u32_430, 368);
DF_ASSERT_OFFSET(llv_3, 436);
DF_ASSERT_OFFSET(raw_502, 440);
DF_ASSERT_OFFSET(err_text, 472);
DF_ASSERT_OFFSET(raw_562, 500);
DF_ASSERT_OFFSET(u16_734, 672);
DF_ASSERT_OFFSET(raw_736, 674);
DF_ASSERT_OFFSET(sys_3_wide, 736);
DF_ASSERT_OFFSET(raw_802, 740);
DF_ASSERT_OFFSET(u16_816, 754);
DF_ASSERT_OFFSET(raw_818, 756);
DF_ASSERT_OFFSET(u16_834, 772);
DF_ASSERT_OFFSET(u16_838, 776);
DF_ASSERT_OFFSET(u32_842, 780);
DF_ASSERT_OFFSET(raw_870, 808);
DF_ASSERT_OFFSET(format_marker, 836);
DF_ASSERT_OFFSET(u16_900, 838);
DF_ASSERT_OFFSET(raw_904, 842);
DF_ASSERT_OFFSET(u32_934, 872);
DF_ASSERT_OFFSET(raw_938, 876);
DF_ASSERT_OFFSET(u32_998, 936);
DF_ASSERT_OFFSET(raw_1038, 976);
DF_ASSERT_OFFSET(u32_1126, 1064);
DF_ASSERT_OFFSET(raw_1218, 1156);
DF_ASSERT_OFFSET(u32_1250, 1188);
DF_ASSERT_OFFSET(raw_1262, 1200);
DF_ASSERT_OFFSET(u16_1264, 1202);
DF_ASSERT_OFFSET(u32_1266, 1204);
DF_ASSERT_OFFSET(raw_1322, 1260);
DF_ASSERT_OFFSET(u16_1324, 1262);
DF_ASSERT_OFFSET(u32_1326, 1264);
DF_ASSERT_OFFSET(raw_1382, 1320);
DF_ASSERT_OFFSET(u16_1384, 1322);
DF_ASSERT_OFFSET(u32_1386, 1324);
DF_ASSERT_OFFSET(raw_1442, 1380);
DF_ASSERT_OFFSET(u32_1446, 1384);
DF_ASSERT_OFFSET(raw_1454, 1392);
DF_STATIC_ASSERT(sizeof(df_header) == 4036, "df_header: size");
DF_STATIC_ASSERT(offsetof(df_sw_info, sw_text) == 2 && offsetof(df_sw_info, sw_num3) == 36,
                 "df_sw_info: offsets");
#undef DF_ASSERT_OFFSET

/* Reads a data file: the records and matrices that are not null are filled; a
 * section whose matrix is null is skipped. Each matrix passed in must be
 * zeroed or hold a block of the matrix operations: it is freed before it is
 * refilled, and freed on failure. The path may be a wide path (FF FE or FE FF,
 * then UTF-16 up to a zero unit). Returns 0 or ERR_CANT_OPEN_FILE,
 * ERR_PREMATURE_EOF, ERR_NOT_A_DATA_FILE, ERR_DATASET_DIM_TOO_LARGE,
 * ERR_PARAM_OUT_OF_RANGE, ERR_NO_MEM, ERR_CORRUPT_DATA_FILE. */
int df_read_file(const char *path, df_sw_info *sw_info, df_header *header, intens_matrix *intens,
                 phase_matrix *phase);

/* The same on an open stream, read from its current position forward only (a
 * pipe will do). */
int df_read_stream(FILE *stream, df_sw_info *sw_info, df_header *header, intens_matrix *intens,
                   phase_matrix *phase);

/* Opens a packed header image (as read from the file, in a buffer of
 * DF_HEADER_IMAGE_SIZE bytes whose unused tail is zero) in place into the
 * record layout: two zero bytes go before each of the nine 32-bit fields at
 * file offsets 6, 60, 198, 204, 210, 220, 226, 360 and 386. The image then
 * holds the magic number at 0 and the df_header record at 80.
 * 0, or ERR_NOT_A_DATA_FILE for an unknown magic number (image unchanged). */
int df_expand_header(void *image, int32_t magic);

/* Converts every numeric field of an expanded image to host order in place:
 * big-endian fields from big-endian, sys_3_wide from little-endian; text and
 * byte runs and format_marker stay as they are. */
void df_swap_header(void *image);

/* Reverses n bytes in place, n being 2, 4 or 8. Any other n prints
 * "u_swap_bytes: n=%d" through u_print and aborts the process. */
void u_swap_bytes(void *p, int n);

QUEM_END_DECLS

#endif

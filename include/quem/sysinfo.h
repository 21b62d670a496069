/* System information record and name tables.
 *
 * One sysInfo record describes one instrument system: its model, boards,
 * camera, light source, optics and the settings of its drives. Four records
 * live in sb_sysInfoTable for the whole process. The calibration file reader
 * (calfile.h) fills a record; every instrument module reads it.
 *
 * Conventions of the record:
 * - Texts are zero-terminated byte strings allocated with u_malloc and owned
 *   by the record (NULL = not given). rampConfig is the exception: its
 *   default points at the constant sb_defaultRampConfig, which is never
 *   freed.
 * - Sub-records (pifocInfo, ftpInfo, encZoom, dynWaveGen, canInfo, pidVals)
 *   are allocated with u_malloc on first use and owned by the record.
 * - Lengths are in metres unless a field says otherwise. "Unset" for a real
 *   value is HUGE_VAL (double) or FLT_MAX (float) where a field says so.
 * - Working areas of other modules (board link, wave monitor, acquisition,
 *   ramp registry, power-on, CAN) are reached through the typed pointers
 *   below; each module defines its structure, creates it on first use and
 *   releases it itself. sb_calDefaults leaves them alone.
 * - The record has no lock: callers must not read a record while it is being
 *   re-read. */
#ifndef QUEM_SYSINFO_H
#define QUEM_SYSINFO_H

#include <stdbool.h>
#include <stdint.h>
#include "quem/common.h"
#include "quem/matrix.h"

QUEM_BEGIN_DECLS

/* Sizes of the fixed tables of the record. */
#define SB_SYSINFO_SLOTS 4
#define SB_MAX_MAGS 15
#define SB_MAX_WAVELENGTHS 4
#define SB_MAX_CAMERA_FILES 6
#define SB_MAX_BAD_PIXELS 40
#define SB_CUSTOM_CAMERA_BYTES 10
#define SB_AXES 8 /* axis order A, B, P, R, T, X, Y, Z */
#define SB_FTP_ROW 10
#define SB_ENC_ZOOM_MAX_PAIRS 100
#define SB_BPIX_MAX_SECTIONS 100

/* Codes of the instrument boards (instrBdType). */
enum sb_instr_board {
  SB_BOARD_NONE = 0,
  SB_BOARD_XRHX = 1,
  SB_BOARD_ZQ = 2,
  SB_BOARD_HLX = 3,
  SB_BOARD_GLINT = 4,
  SB_BOARD_DORN = 5,
  SB_BOARD_ARV = 6,
  SB_BOARD_FTP = 7,
  SB_BOARD_CAN = 8,
  SB_BOARD_NOTNEEDED = 9
};

/* sysType of the statement "special": it has no name-table entry. */
#define SB_SYS_TYPE_SPECIAL 36

/* A point or offset on the camera. */
typedef struct sb_point16 {
  int16_t x;
  int16_t y;
} sb_point16;

/* One light-level control channel. */
typedef struct llc_channel {
  uint16_t rangeLo;
  uint16_t rangeHi;
  uint16_t target;
  uint16_t level;      /* working values of the light-level module */
  int32_t work[3];
  uint8_t config;
  int32_t freq;
  uint16_t avgCurLimit;
  uint16_t fwdVoltage;
  uint16_t avgCurLimitB;
  uint16_t fwdVoltageB;
  float alignModePct;
} llc_channel;

/* PIFOC focus drive record. id, type, beta and factor come from the
 * calibration file; the rest are working values of the PIFOC books. */
typedef struct pifoc_info {
  int32_t id;         /* 0..999999 */
  int32_t type;       /* 0..2 */
  int32_t mode;
  int32_t level;
  int32_t levelB;
  int32_t levelU;
  int32_t state;
  double levelTime;
  double beta;        /* 0.0144 when an id is read */
  double factor;      /* 0.928655 when an id is read */
  int64_t timeOn;
  int64_t lastUpdate;
  int32_t leakage;
  uint8_t cooked;
  uint8_t noBooks;
} pifoc_info;

/* One set of servo values of an axis. */
typedef struct pid_set {
  int32_t gain[4];    /* first two -8388608..8388607, next two 0..8388607 */
  uint8_t flag;       /* 0/1 */
  int32_t limit;      /* 0..8388607 */
  float coef[4];      /* -2..2 */
} pid_set;

/* Servo values of one axis: the Fast set, then the Slow set. */
typedef struct pid_block {
  pid_set fast;
  pid_set slow;
} pid_block;

/* One entry of the SdcCal table. Unset: a = b = 0, every c = FLT_MAX. */
typedef struct sdc_cal {
  int32_t work1[2];
  double a;
  double b;
  int32_t work2[2];
  float c0, c1, c2, c3, c4, c5;
} sdc_cal;

/* Radius scale of the encoded zoom or of the interferometer. */
typedef struct radius_scale {
  uint8_t given;      /* 1 once the statement was read */
  uint8_t on;
  double s1;
  double s2;
  int32_t n;
  double s3;
} radius_scale;

/* Dynamic wave generator. Created with the four values at -1; the buffers
 * belong to the wave-generator module and are freed with the record. */
typedef struct dyn_wave_gen {
  int32_t waveA;
  int32_t waveB;      /* 0..30 */
  int32_t waveC;      /* 0 or 96..126 */
  int32_t waveD;
  void *buffers[4];
} dyn_wave_gen;

/* One point of the encoded zoom calibration table (12 bytes, packed: copy
 * its fields rather than binding pointers or references to them). */
#pragma pack(push, 4)
typedef struct zoom_cal_point {
  double position;
  float mag;
} zoom_cal_point;
#pragma pack(pop)

/* What identifies the version of a file that was loaded: its modification
 * and status-change times to the nanosecond, and its size. */
typedef struct sb_file_stamp {
  int64_t mtimeSec;
  int64_t mtimeNsec;
  int64_t ctimeSec;
  int64_t ctimeNsec;
  int64_t size;
} sb_file_stamp;

/* Encoded zoom record. The calibration file fills the first fields; the
 * encoded zoom loader (enczoom.h) the rest. */
typedef struct enc_zoom {
  int32_t config;               /* 0..255 */
  int32_t progLim[2];           /* 0..60000 */
  int32_t wandLim[2];           /* 0..60000 */
  int32_t backlash;             /* -1000..1000 */
  double stdMags[SB_MAX_MAGS];  /* 0..100 */
  int32_t stdMagCount;
  char *calFile;
  char *loadedFile;             /* resolved path last loaded, NULL = none */
  sb_file_stamp loadedStat;     /* the file as it was when it was read */
  list12 calTable;              /* zoom_cal_point elements */
} enc_zoom;

/* One material of the FTP materials table. */
typedef struct ftp_material {
  int16_t index;      /* 0, 1, 2 ... for materials, -1 for a comment entry */
  char name[21];
  double n;
  double k;
  double pcor;
  double disper[4];
  char comment[101];
} ftp_material;

/* The materials of an FTP system: created with the FTP record. */
typedef struct ftp_materials {
  double allowedMag[4];   /* 0.8, 1.0, 1.7, 4.0 at creation */
  ftp_material *table;    /* u_malloc'd, NULL until a file was read */
} ftp_materials;

/* FTP system record. */
typedef struct ftp_info {
  char *materialsFile;              /* "FtpMaterials.txt" */
  ftp_materials *materials;
  double work1[2];                  /* working values, HUGE_VAL */
  double dmiScale;                  /* 2.0 */
  double imageRot;                  /* 0 */
  double sys[4];                    /* HUGE_VAL */
  double zeroPtPos[2];              /* HUGE_VAL */
  double disper[SB_MAX_MAGS][SB_FTP_ROW];   /* HUGE_VAL */
  double avgK0[SB_MAX_MAGS][SB_FTP_ROW];    /* HUGE_VAL */
  float dmiCenter[SB_MAX_MAGS][2];
  float tiltCenter[SB_MAX_MAGS][2];
  int64_t zeroGagePeriod;           /* seconds, 1800 */
  int64_t temperaturePeriod;        /* seconds, 1800 */
  double temperatureValue;          /* 1.0 */
  /* working state of the FTP instrument module */
  int32_t magIndex[SB_MAX_MAGS];    /* -1 = none */
  void *workMatrix[2];              /* u_malloc'd, freed with the record */
  char *logFile;                    /* "FtpLog.txt" */
  int32_t logArg1;                  /* 1000000 */
  int32_t logArg2;                  /* 500000 */
  char *materialsLoaded;            /* path of the materials file last loaded, NULL = none */
} ftp_info;

/* CAN bridge record (72 bytes). Created by the MacAddress statement. */
typedef struct can_bridge_info {
  uint8_t ipAddress[4];        /* byte 0 = 255 until the bridge is found */
  uint8_t macAddress[6];       /* byte 0 = 255: not configured */
  uint8_t fwMajor;
  uint8_t fwMinor;
  int32_t zoomPositions[7];    /* -2 = unknown */
  uint32_t ledProductId;       /* 0xFFFFFFFF until read */
  uint32_t brushMotorProductId;/* 0xFFFFFFFF until read */
  uint8_t ringSpotKeyMode;
  uint8_t zoomKeyMode;
  uint8_t focusKeyMode;
  uint8_t reserved[21];
} can_bridge_info;

/* One bad pixel of a bad-pixel section (12 bytes). */
typedef struct bpix_point {
  int32_t x;
  int32_t y;
  float value;
} bpix_point;

/* One camera geometry with its bad pixels. */
typedef struct bpix_section {
  int32_t grabMode;
  int32_t grabUnder;
  int16_t sizeX;
  int16_t sizeY;
  float grabRate;
  list12 points;      /* bpix_point elements */
} bpix_section;

/* Instrument-board link block: the link state of the board protocol
 * followed by the camera calibration. */
typedef struct sb_instr_bd_link {
  quem_handle handle;                 /* board port; owned by the link layer */
  struct ur_link_state *linkState;    /* owned by the link layer */
  int16_t cameraDark;                 /* 0..32767 */
  int16_t adcClock;                   /* 0..511 */
  char *cameraFile[SB_MAX_CAMERA_FILES];
  int32_t cameraSplitAxis;            /* 0 none, 1 X, 2 Y */
  int32_t cameraSplitLoc;             /* 1..2047 */
  int32_t cameraSplitArg;             /* 0..10 */
  sb_point16 cameraTrans[SB_MAX_MAGS];
  uint8_t cameraAlign;
  int32_t cameraPll;                  /* 1 */
  sb_point16 badPixel[SB_MAX_BAD_PIXELS]; /* first x < 0 ends the list */
  uint8_t cameraBpix;
  char *cameraBpixFile;
  int32_t badPixelCount;              /* sections in badPixelTable */
  bpix_section *badPixelTable;        /* u_malloc'd, freed by the defaults */
  int32_t cameraOptions;
  uint8_t customCamera[SB_CUSTOM_CAMERA_BYTES]; /* [0] interlaceFlag, [9] fieldCtrl */
  /* camera settings kept by the acquisition module */
  int32_t grabMode;
  int32_t grabUnder;
  int16_t imageWidth;
  int16_t imageHeight;
  float grabRate;
} sb_instr_bd_link;

/* Working values of the position-instrument module; the defaults reset them
 * to 24, 1.0002714, {1, 1, 0, 0}, 0, {0, 0}. */
typedef struct sb_pos_instr_values {
  uint8_t bits;
  double scale;
  uint8_t flags[4];
  int32_t mode;
  double values[2];
} sb_pos_instr_values;

/* The system information record. */
typedef struct sysInfo {
  char *calPath;              /* resolved path of the calibration file last read */
  int32_t calFd;
  char *instrName;
  uint8_t sysInfoAvail;
  int32_t frameGrabberType;
  uint8_t slot;
  uint8_t calFileDigit;
  uint8_t acqFlag;
  uint32_t instrBdVersion;    /* 0..99999 */
  uint8_t unit;               /* 0..7 */
  int16_t mfgDate;            /* year * 100 + week */
  int32_t serialNumber;
  uint8_t revR;
  int32_t instrBdType;        /* enum sb_instr_board */
  uint8_t instrBdSwVersion;
  int32_t sysType;
  int32_t cameraType;
  int32_t lightType;
  double wavelength[SB_MAX_WAVELENGTHS][2]; /* metres; a zero ends the list */
  uint8_t wavelengthFlag;
  int32_t magCode[SB_MAX_MAGS];
  double nomMag[SB_MAX_MAGS];
  double sysMag[SB_MAX_MAGS];
  int32_t magCount;
  uint8_t magFlag;
  double scanCal[2];
  llc_channel llc[2];
  int32_t llcOptions;
  int32_t rampMux;
  int32_t pztPwr;             /* -1 = not given */
  pifoc_info *pifocInfo;
  int32_t pifocPolarity;
  char *rampConfig;
  char *instrComm;
  sb_instr_bd_link instrBdLink;
  char *motionCtrl[2];
  struct mci *motionCtrlInfo; /* owned by the motion module */
  float zAxisCal;
  double zAxisBacklash;
  uint8_t zEncoder;
  uint8_t zExternalClosedLoop;
  double xAxisBacklash;
  double yAxisBacklash;
  int32_t posInstrType;
  char *posInstr[2];
  sb_pos_instr_values posInstrValues;
  int32_t tempSensorType;
  char *tempSensorComm;
  int32_t llcInstrType;
  char *llcInstrComm;
  uint8_t llcInstrFlag;
  int32_t turret;
  int32_t turretPositions;
  int32_t zoomChanger;
  uint8_t invertData;
  ftp_info *ftpInfo;
  uint8_t touchScreen;
  sdc_cal sdcCal[SB_MAX_MAGS];
  float radCrvFocCal;
  float radCrvPwrCal;
  uint8_t noIntensAvg;
  uint8_t usePzt;
  uint8_t useLaps;
  uint8_t useWand;
  uint8_t useZoom;
  uint8_t ringSpot;
  uint8_t useDualBrushMotor;
  uint8_t useFocusNdw;
  uint8_t triplePztNode;      /* set by CAN power-on */
  uint8_t largeApPztNode;     /* set by CAN power-on */
  can_bridge_info *canInfo;
  char *pendentMenu;
  void **motionTable;         /* motionTableCount u_malloc'd entries */
  int32_t motionTableCount;
  char *axisComp[SB_AXES];
  pid_block *pidVals[SB_AXES];
  char *wmComm;
  float wmSysGain;
  int32_t wmStatus;
  double wmMonOpd;
  double wmTuneRange[2];      /* lower (default 0), upper (default HUGE_VAL), Hz */
  double wmTuneRate[2];       /* lower (default 0), upper (default HUGE_VAL), Hz */
  int32_t wmMaxBuckets;
  int64_t wmMaxBytes;
  uint8_t ftpsiInvertData;
  int32_t absWaveMeter;
  char *absWaveMeterComm;
  dyn_wave_gen *dynWaveGen;
  /* working areas of other modules */
  struct wm_state *wmState;
  struct acq_state *acqState;
  struct rr_registry *rampRegistry;
  struct inst_state *instState;
  struct can_state *canState;
  /* set by power-on, read by the PIFOC books: the scanner kind (0 none,
   * 1 PIFOC, 2 PZT) and the byte xr_expansion_bd read (non-zero: the
   * compensation board is present); a reset keeps both */
  int32_t scannerKind;
  uint8_t expansionBd;
  uint16_t sleepTimeout;      /* seconds */
  float diffDiskRate;         /* -1 = not given */
  float diffDiskFraction;
  enc_zoom *encZoom;
  radius_scale encodedRadiusScale;
  radius_scale intfRadiusScale;
} sysInfo;

/* The four records of the process, zero-filled at program start. */
extern sysInfo sb_sysInfoTable[SB_SYSINFO_SLOTS];

/* The constant default of rampConfig ("rampcfg.txt"). */
extern const char sb_defaultRampConfig[];

/* Resets one record to its defaults and returns it (NULL stays NULL).
 * Frees the owned texts and the FTP, encoded zoom, CAN, PID, bad-pixel and
 * motion-table sub-records; keeps calPath, calFd, slot, calFileDigit,
 * rampMux, pifocInfo, wmSysGain, dynWaveGen, cameraSplitArg, customCamera
 * and the working areas of other modules. */
sysInfo *sb_calDefaults(sysInfo *rec);

/* Create the named sub-record on first use: 0, or ERR_NO_MEM with the field
 * left NULL; nothing when it exists. ERR_INVALID_PARAM for a NULL record. */
int sb_ensurePifocInfo(sysInfo *rec);
int sb_ensureFtpInfo(sysInfo *rec);
int sb_ensureEncZoom(sysInfo *rec);
int sb_ensureDynWaveGen(sysInfo *rec);
int sb_ensureCanInfo(sysInfo *rec);
/* PID block of axis 0..7 (A, B, P, R, T, X, Y, Z), created with both sets
 * at the default set (700, 0, 15050, 0, 0, 0, 0, 0, 0, 0). */
int sb_ensurePidBlock(sysInfo *rec, int axis);

/* Releases the wave-generator record with its buffers; the field becomes NULL. */
void sb_freeDynWaveGen(sysInfo *rec);
/* Releases the FTP record whole (materials, working matrices, texts). */
void sb_freeFtpInfo(sysInfo *rec);
/* Releases the encoded zoom record whole (table and texts). */
void sb_freeEncZoom(sysInfo *rec);
/* Releases the CAN bridge record. */
void sb_freeCanInfo(sysInfo *rec);
/* Releases the bad-pixel table with its point lists; count becomes 0. */
void sb_freeBadPixelTable(sysInfo *rec);

/* The default servo set. */
void sb_pidDefaultSet(pid_set *set);

/* True for a CAN system (board 8) that has a dual brush motor board: system
 * types 11 and 13 always; 22, 28, 29, 31, 34 and 35 unless the file said
 * IgnoreDualBrushMotor; false for everything else and for NULL. */
bool sb_hasDualBrushMotor(const sysInfo *rec);

/* Name tables: code -> text. A code outside the table (negative or too
 * large) gives entry 0. */
#define SB_SYS_TYPE_COUNT 36
#define SB_INSTR_BOARD_COUNT 10
#define SB_FRAME_GRABBER_COUNT 13
#define SB_CAMERA_TYPE_COUNT 33
#define SB_CAMERA_ALIGN_COUNT 3
#define SB_LIGHT_TYPE_COUNT 6
#define SB_POS_INSTR_COUNT 13
#define SB_TEMP_SENSOR_COUNT 2
#define SB_LLC_INSTR_COUNT 4
const char *sb_sysTypeName(int code);
const char *sb_instrBdName(int code);
const char *sb_frameGrabberName(int code);
const char *sb_cameraTypeName(int code);
const char *sb_cameraAlignName(int code);
const char *sb_lightTypeName(int code);
const char *sb_posInstrName(int code);
const char *sb_tempSensorName(int code);
const char *sb_llcInstrName(int code);

/* Which name table a keyword lookup searches. */
enum sb_name_table {
  SB_TABLE_SYS_TYPE,
  SB_TABLE_INSTR_BOARD,
  SB_TABLE_FRAME_GRABBER,
  SB_TABLE_CAMERA_TYPE,
  SB_TABLE_CAMERA_ALIGN,
  SB_TABLE_LIGHT_TYPE,
  SB_TABLE_POS_INSTR,
  SB_TABLE_TEMP_SENSOR,
  SB_TABLE_LLC_INSTR
};

/* The calibration file's keyword for a code, in the other direction: the
 * code whose keyword equals word (any case), or -1 when none has it.
 * "special" gives SB_SYS_TYPE_SPECIAL in the system-type table. */
int sb_codeOfKeyword(enum sb_name_table table, const char *word);

QUEM_END_DECLS

#endif

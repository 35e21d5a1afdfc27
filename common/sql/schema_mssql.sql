CREATE TABLE TALMO_Params (
  LastMajVersion smallint NULL,
  LastMinVersion smallint NULL,
  LastRelease smallint NULL,
  LastBuild int NULL,
  VK smallint NULL,
  ArcTerm int NULL,
  ImgRep char(1) NULL,
  StripedRep char(1) NULL,
  ColorRep int NULL,
  DoUpdate char(1) NULL,
  NewVersionPass varchar(255) COLLATE Cyrillic_General_CI_AS NULL
)@
INSERT INTO TALMO_Params (LastMajVersion, LastMinVersion, LastRelease, LastBuild, ArcTerm, ImgRep, StripedRep, DoUpdate)
  VALUES (1, 1, 1, 1, 90, '0', '0', '0')@

CREATE TABLE TALMO_CAMERAS (
  CODE int NOT NULL PRIMARY KEY,
  NAME varchar(150) NULL,
  IP_ADDR varchar(25) NULL,
  C_PORT int NULL,
  STREAM_URI varchar(50) NULL,
  SnapShotFile varchar(100) NULL,
  C_USER varchar(50) NULL,
  C_PSW varchar(50) NULL,
  FlGl smallint NULL,
  FVSPEED int NULL DEFAULT 0,
  PRESSURE smallint NULL CHECK (PRESSURE < 101)
)@
INSERT INTO GENIDTAB (CODE, VINT, Descr) VALUES ('TALMO_GEN_CAMER', 1, 'TALMO_CAMERAS.CODE')@

CREATE TABLE CPOINTS (
  N int NOT NULL CONSTRAINT P$CPOINTS PRIMARY KEY,
  FPCNAME varchar(64) COLLATE Cyrillic_General_CI_AS NOT NULL CONSTRAINT U$CPOINTS UNIQUE,
  FURVCName varchar(32) COLLATE Cyrillic_General_CI_AS NULL DEFAULT NULL,
  FURVCPassw varchar(32) COLLATE Cyrillic_General_CI_AS NULL DEFAULT NULL
)@

CREATE TABLE CPOINT_DOORS (
  N int NOT NULL PRIMARY KEY,
  PN int NOT NULL,
  DN int NOT NULL,
  NPP smallint NOT NULL,
  Dir smallint NOT NULL DEFAULT 0,
  CBtn char(1) NULL,
  InpCam int NULL,
  InpRTime int NULL,
  InpDelay int NULL,
  InpX1 int NULL,
  InpX2 int NULL,
  InpY1 int NULL,
  InpY2 int NULL,
  OutCam int NULL,
  OutRTime int NULL,
  OutDelay int NULL,
  OutX1 int NULL,
  OutX2 int NULL,
  OutY1 int NULL,
  OutY2 int NULL,
  CONSTRAINT U$POINTDOORS UNIQUE (PN, DN)
)@
INSERT INTO GENIDTAB (CODE, VINT, Descr) VALUES ('TALMO_GEN_DOORS', 1, 'CPOINT_DOORS.N')@

CREATE TABLE TALMO_EVENT_ARC (
  N int NOT NULL PRIMARY KEY,
  DT datetime NULL,
  EV_N int NULL,
  SNSN int NULL,
  POBJ_TEXT varchar(64) COLLATE Cyrillic_General_CI_AS NULL,
  CliN int NULL,
  USER_ID int NULL,
  GUEST_TAB smallint NULL,
  GUEST_REC int NULL,
  NUM_KD varchar(8) NULL,
  INDICATION char(1) NULL,
  FIO varchar(195) COLLATE Cyrillic_General_CI_AS NULL,
  TABN varchar(32) COLLATE Cyrillic_General_CI_AS NULL,
  DEP varchar(64) COLLATE Cyrillic_General_CI_AS NULL,
  JOB varchar(64) COLLATE Cyrillic_General_CI_AS NULL,
  FPCNAME varchar(64) COLLATE Cyrillic_General_CI_AS NOT NULL
)@
INSERT INTO GENIDTAB (CODE, VINT, Descr) VALUES ('TALMO_GEN_EVARC', 1, 'CPOINT_EVENT_ARC.N')@
CREATE INDEX CARC_DT_IDX ON TALMO_EVENT_ARC (DT)@

CREATE TABLE TALMO_ARC_BLOB (
  N int NOT NULL,
  TP smallint NOT NULL,
  ArcImg image NULL
)@
CREATE UNIQUE INDEX CARC_BLOB_IDX ON TALMO_ARC_BLOB (N, TP)@
ALTER TABLE TALMO_ARC_BLOB ADD CONSTRAINT fk_talmo_arc FOREIGN KEY (N)
  REFERENCES TALMO_EVENT_ARC (N) ON DELETE CASCADE@

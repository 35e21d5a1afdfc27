CREATE TABLE TALMO_Params (
  LastMajVersion smallint NULL,
  LastMinVersion smallint NULL,
  LastRelease smallint NULL,
  LastBuild integer NULL,
  VK smallint NULL,
  ArcTerm integer NULL,
  ImgRep char(1) NULL,
  StripedRep char(1) NULL,
  ColorRep integer NULL,
  DoUpdate char(1) NULL,
  NewVersionPass varchar(255) NULL
)@
INSERT INTO TALMO_Params (LastMajVersion, LastMinVersion, LastRelease, LastBuild, ArcTerm, ImgRep, StripedRep, DoUpdate)
  VALUES (1, 1, 1, 1, 90, '0', '0', '0')@

CREATE TABLE TALMO_CAMERAS (
  CODE integer NOT NULL PRIMARY KEY,
  NAME varchar(150) NULL,
  IP_ADDR varchar(25) NULL,
  C_PORT integer NULL,
  STREAM_URI varchar(50) NULL,
  SnapShotFile varchar(100) NULL,
  C_USER varchar(50) NULL,
  C_PSW varchar(50) NULL,
  FlGl smallint NULL,
  FVSPEED integer NULL DEFAULT 0,
  PRESSURE smallint NULL CHECK (PRESSURE < 101)
)@
INSERT INTO GENIDTAB (CODE, VINT, Descr) VALUES ('TALMO_GEN_CAMER', 1, 'TALMO_CAMERAS.CODE')@

CREATE TABLE CPOINTS (
  N integer NOT NULL CONSTRAINT P$CPOINTS PRIMARY KEY,
  FPCNAME varchar(64) NOT NULL CONSTRAINT U$CPOINTS UNIQUE,
  FURVCName varchar(32) NULL DEFAULT NULL,
  FURVCPassw varchar(32) NULL DEFAULT NULL
)@

CREATE TABLE CPOINT_DOORS (
  N integer NOT NULL PRIMARY KEY,
  PN integer NOT NULL,
  DN integer NOT NULL,
  NPP smallint NOT NULL,
  Dir smallint NOT NULL DEFAULT 0,
  CBtn char(1) NULL,
  InpCam integer NULL,
  InpRTime integer NULL,
  InpDelay integer NULL,
  InpX1 integer NULL,
  InpX2 integer NULL,
  InpY1 integer NULL,
  InpY2 integer NULL,
  OutCam integer NULL,
  OutRTime integer NULL,
  OutDelay integer NULL,
  OutX1 integer NULL,
  OutX2 integer NULL,
  OutY1 integer NULL,
  OutY2 integer NULL,
  CONSTRAINT U$POINTDOORS UNIQUE (PN, DN)
)@
INSERT INTO GENIDTAB (CODE, VINT, Descr) VALUES ('TALMO_GEN_DOORS', 1, 'CPOINT_DOORS.N')@

CREATE TABLE TALMO_EVENT_ARC (
  N integer NOT NULL PRIMARY KEY,
  DT timestamp(3) NULL,
  EV_N integer NULL,
  SNSN integer NULL,
  POBJ_TEXT varchar(64) NULL,
  CliN integer NULL,
  USER_ID integer NULL,
  GUEST_TAB smallint NULL,
  GUEST_REC integer NULL,
  NUM_KD varchar(8) NULL,
  INDICATION char(1) NULL,
  FIO varchar(195) NULL,
  TABN varchar(32) NULL,
  DEP varchar(64) NULL,
  JOB varchar(64) NULL,
  FPCNAME varchar(64) NOT NULL
)@
INSERT INTO GENIDTAB (CODE, VINT, Descr) VALUES ('TALMO_GEN_EVARC', 1, 'CPOINT_EVENT_ARC.N')@
CREATE INDEX CARC_DT_IDX ON TALMO_EVENT_ARC (DT)@

CREATE TABLE TALMO_ARC_BLOB (
  N integer NOT NULL,
  TP smallint NOT NULL,
  ArcImg bytea NULL
)@
CREATE UNIQUE INDEX CARC_BLOB_IDX ON TALMO_ARC_BLOB (N, TP)@
ALTER TABLE TALMO_ARC_BLOB ADD CONSTRAINT fk_talmo_arc FOREIGN KEY (N)
  REFERENCES TALMO_EVENT_ARC (N) ON DELETE CASCADE@

/****** Zephra accounting product: table script (schema version 1) ******/
SET ANSI_NULLS ON
GO
SET QUOTED_IDENTIFIER ON
GO
CREATE TABLE [dbo].[GlobalSetting](
	[NewDBVersion] [numeric](18, 4) NULL,
	[CurrentDBVersion] [numeric](18, 4) NULL,
	[ForceDBUpdate] [nvarchar](1) NULL,
	[NewAppVersion] [numeric](18, 4) NULL,
	[CurrentAppVersion] [numeric](18, 4) NULL,
	[ForceAPPUpdate] [nvarchar](1) NULL,
	[AppUpdateDate] [nvarchar](30) NULL,
	[DBUpdateDate] [nvarchar](30) NULL,
	[TableFileDate] [nvarchar](30) NULL,
	[SPFileDate] [nvarchar](30) NULL,
	[AppPath] [nvarchar](260) NULL,
	[CashAc] [nvarchar](20) NULL
) ON [PRIMARY]
GO
ALTER TABLE [dbo].[GlobalSetting] ADD  CONSTRAINT [DF__GlobalSet__NewDB__2A4B4B5E]  DEFAULT ((0)) FOR [NewDBVersion]
GO
ALTER TABLE [dbo].[GlobalSetting] ADD  CONSTRAINT [DF__GlobalSet__Curre__2B3F6F97]  DEFAULT ((0)) FOR [CurrentDBVersion]
GO
ALTER TABLE [dbo].[GlobalSetting] ADD  CONSTRAINT [DF__GlobalSet__Force__2C3393D0]  DEFAULT ('N') FOR [ForceDBUpdate]
GO
ALTER TABLE [dbo].[GlobalSetting] ADD  CONSTRAINT [DF__GlobalSet__NewAp__2D27B809]  DEFAULT ((0)) FOR [NewAppVersion]
GO
ALTER TABLE [dbo].[GlobalSetting] ADD  CONSTRAINT [DF__GlobalSet__Curre__2E1BDC42]  DEFAULT ((0)) FOR [CurrentAppVersion]
GO
ALTER TABLE [dbo].[GlobalSetting] ADD  CONSTRAINT [DF__GlobalSet__Force__2F10007B]  DEFAULT ('N') FOR [ForceAPPUpdate]
GO
INSERT INTO [dbo].[GlobalSetting] ([NewDBVersion],[CurrentDBVersion],[ForceDBUpdate],[NewAppVersion],[CurrentAppVersion],[ForceAPPUpdate],[CashAc]) VALUES (0,0,'N',0,0,'N','')
GO
CREATE TABLE [dbo].[TempUsers](
	[SPID] [char](5) NULL,
	[Status] [nvarchar](30) NULL,
	[Login] [nvarchar](128) NULL,
	[HostName] [nvarchar](128) NULL,
	[BlkBy] [char](5) NULL,
	[DBName] [nvarchar](128) NULL,
	[Command] [nvarchar](16) NULL,
	[CPUTime] [int] NULL,
	[DiskIO] [int] NULL,
	[LastBatch] [nvarchar](20) NULL,
	[ProgramName] [nvarchar](128) NULL,
	[SPID1] [char](5) NULL,
	[REQUESTID] [int] NULL
) ON [PRIMARY]
GO
CREATE TABLE [dbo].[Settings](
	[RecordNo] [int] IDENTITY(1,1) NOT NULL,
	[COID] [nvarchar](10) NOT NULL,
	[WorkYear] [nvarchar](9) NOT NULL,
	[FromDate] [datetime] NULL,
	[ToDate] [datetime] NULL,
	[CompanyName] [nvarchar](100) NULL,
	[DataStatus] [nvarchar](50) NULL CONSTRAINT [DF__Settings__DataSt__31EC6D26]  DEFAULT (''),
 CONSTRAINT [PK_Settings] PRIMARY KEY CLUSTERED 
(
	[RecordNo] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
CREATE TABLE [dbo].[ACGroups](
	[GroupCode] [nvarchar](1) NOT NULL,
	[GroupTitle] [nvarchar](50) NULL,
 CONSTRAINT [PK_ACGroups] PRIMARY KEY CLUSTERED 
(
	[GroupCode] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
CREATE TABLE [dbo].[userdetails](
	[UserName] [nvarchar](50) NOT NULL,
	[UserPass] [nvarchar](64) NULL,
	[UserType] [nvarchar](10) NULL
) ON [PRIMARY]
GO
CREATE TABLE [dbo].[PartyMaster](
	[RecordNo] [int] IDENTITY(1,1) NOT NULL,
	[CoID] [nvarchar](10) NOT NULL,
	[PartyCode] [nvarchar](20) NOT NULL,
	[PartyName] [nvarchar](100) NULL,
	[GroupCode] [nvarchar](1) NULL,
	[PartyType] [nvarchar](1) NULL CONSTRAINT [DF__PartyMast__Party__34C8D9D1]  DEFAULT (''),
	[MarketType] [nvarchar](1) NULL CONSTRAINT [DF__PartyMast__Marke__35BCFE0A]  DEFAULT (''),
	[Balance] [numeric](18, 2) NULL CONSTRAINT [DF__PartyMast__Balan__36B12243]  DEFAULT ((0)),
 CONSTRAINT [PK_PartyMaster] PRIMARY KEY CLUSTERED 
(
	[RecordNo] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, IGNORE_DUP_KEY = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
) ON [PRIMARY]
GO
CREATE NONCLUSTERED INDEX [IX_PartyMaster_Code] ON [dbo].[PartyMaster] 
(
	[CoID] ASC,
	[PartyCode] ASC
)WITH (PAD_INDEX  = OFF, STATISTICS_NORECOMPUTE  = OFF, SORT_IN_TEMPDB = OFF, DROP_EXISTING = OFF, ONLINE = OFF, ALLOW_ROW_LOCKS  = ON, ALLOW_PAGE_LOCKS  = ON) ON [PRIMARY]
GO
CREATE TABLE [dbo].[SaleMast](
	[RecordNo] [int] IDENTITY(1,1) NOT NULL,
	[CoID] [nvarchar](10) NOT NULL,
	[WorkYear] [nvarchar](9) NOT NULL,
	[BillNo] [int] NOT NULL,
	[BillDate] [datetime] NULL,
	[PartyCode] [nvarchar](20) NULL,
	[PartyID] [nvarchar](30) NULL,
	[SaleType] [nvarchar](1) NULL CONSTRAINT [DF__SaleMast__SaleTy__398D8EEE]  DEFAULT (''),
	[Amount] [numeric](18, 2) NULL CONSTRAINT [DF__SaleMast__Amount__3A81B327]  DEFAULT ((0))
) ON [PRIMARY]
GO
CREATE TABLE [dbo].[Collection](
	[RecordNo] [int] IDENTITY(1,1) NOT NULL,
	[CoID] [nvarchar](10) NOT NULL,
	[WorkYear] [nvarchar](9) NOT NULL,
	[IDNumber] [nvarchar](20) NULL,
	[BillNo] [int] NULL,
	[CollDate] [datetime] NULL,
	[DebtorAmt] [numeric](18, 2) NULL CONSTRAINT [DF__Collectio__Debto__3D5E1FD2]  DEFAULT ((0))
) ON [PRIMARY]
GO
CREATE TABLE [dbo].[ChequeReturn](
	[RecordNo] [int] IDENTITY(1,1) NOT NULL,
	[CoID] [nvarchar](10) NOT NULL,
	[WorkYear] [nvarchar](9) NOT NULL,
	[RefIDNumber] [nvarchar](20) NULL,
	[PartyCode] [nvarchar](20) NULL,
	[ReturnDate] [datetime] NULL,
	[DebitAmt] [numeric](18, 2) NULL CONSTRAINT [DF__ChequeRet__Debit__403A8C7D]  DEFAULT ((0))
) ON [PRIMARY]
GO
CREATE TABLE [dbo].[ItemMaster](
	[ID] [int] IDENTITY(1,1) NOT NULL,
	[CoID] [nvarchar](10) NOT NULL,
	[WorkYear] [nvarchar](9) NOT NULL,
	[ItemCode] [nvarchar](20) NOT NULL,
	[ItemName] [nvarchar](100) NULL,
	[UsualRatePer] [numeric](18, 0) NULL CONSTRAINT [DF__ItemMaste__Usual__4316F928]  DEFAULT ((1)),
	[OldCode] [nvarchar](20) NULL
) ON [PRIMARY]
GO
CREATE TABLE [dbo].[PurDetails](
	[RecordNo] [int] IDENTITY(1,1) NOT NULL,
	[CoID] [nvarchar](10) NOT NULL,
	[WorkYear] [nvarchar](9) NOT NULL,
	[IDNumber] [nvarchar](20) NULL,
	[ItemCode] [nvarchar](20) NULL,
	[Qty] [numeric](18, 3) NULL CONSTRAINT [DF__PurDetail__Qty__45F365D3]  DEFAULT ((0)),
	[Rate] [numeric](18, 2) NULL CONSTRAINT [DF__PurDetail__Rate__46E78A0C]  DEFAULT ((0)),
	[ItemRatePer] [numeric](18, 0) NULL CONSTRAINT [DF__PurDetail__ItemR__47DBAE45]  DEFAULT ((0))
) ON [PRIMARY]
GO
CREATE TABLE [dbo].[Einvoice](
	[RecordNo] [int] IDENTITY(1,1) NOT NULL,
	[CoID] [nvarchar](10) NOT NULL,
	[WorkYear] [nvarchar](9) NOT NULL,
	[BillNo] [int] NULL,
	[InvType] [nvarchar](1) NULL CONSTRAINT [DF__Einvoice__InvTyp__4AB81AF0]  DEFAULT (''),
	[IRN] [nvarchar](100) NULL
) ON [PRIMARY]
GO
CREATE TABLE [dbo].[Outbox](
	[RecordNo] [int] IDENTITY(1,1) NOT NULL,
	[TableName] [nvarchar](50) NULL,
	[Action] [nvarchar](1) NULL,
	[KeyValue] [nvarchar](50) NULL,
	[CreatedOn] [datetime] NULL CONSTRAINT [DF__Outbox__CreatedO__4D94879B]  DEFAULT (getdate())
) ON [PRIMARY]
GO
CREATE TABLE [dbo].[OutboxArchive](
	[TableName] [nvarchar](50) NULL,
	[Action] [nvarchar](1) NULL,
	[KeyValue] [nvarchar](50) NULL,
	[ArchivedOn] [datetime] NULL
) ON [PRIMARY]
GO
CREATE TABLE [dbo].[MobileData](
	[RecordNo] [int] IDENTITY(1,1) NOT NULL,
	[CoID] [nvarchar](10) NOT NULL,
	[WorkYear] [nvarchar](9) NOT NULL,
	[DataKey] [nvarchar](50) NULL,
	[DataValue] [nvarchar](200) NULL
) ON [PRIMARY]
GO
CREATE TABLE [dbo].[MobileRegistration](
	[RecordNo] [int] IDENTITY(1,1) NOT NULL,
	[CoID] [nvarchar](10) NOT NULL,
	[MobileNo] [nvarchar](15) NULL,
	[DeviceID] [nvarchar](100) NULL,
	[RegisteredOn] [datetime] NULL
) ON [PRIMARY]
GO
CREATE TABLE [dbo].[CompanyInfo](
	[CoID] [nvarchar](10) NOT NULL,
	[Address] [nvarchar](200) NULL,
	[GSTNo] [nvarchar](20) NULL
) ON [PRIMARY]
GO
CREATE TABLE [dbo].[YearCalendar](
	[WorkYear] [nvarchar](9) NOT NULL,
	[HolidayDate] [datetime] NULL,
	[Remark] [nvarchar](50) NULL CONSTRAINT [DF_YearCalendar_Remark]  DEFAULT ('')
) ON [PRIMARY]
GO
CREATE TABLE [dbo].[StateMaster](
	[StateCode] [nvarchar](2) NOT NULL,
	[StateName] [nvarchar](50) NULL
		CONSTRAINT [DF__StateMast__State__5AEE82B9] DEFAULT ('')
) ON [PRIMARY]
GO
CREATE TABLE [dbo].[ReminderLog](
	[RecordNo] [int] IDENTITY(1,1) NOT NULL,
	[CoID] [nvarchar](10) NOT NULL,
	[RemindOn] [datetime] NULL,
	[Note] [nvarchar](100) NULL
) ON [PRIMARY]
GO
CREATE TABLE [dbo].[BarcodeMap](
	[RecordNo] [int] IDENTITY(1,1) NOT NULL,
	[ID] [int] NULL,
	[Barcode] [nvarchar](30) NULL,
	[ItemCode] [nvarchar](20) NULL
) ON [PRIMARY]
GO
CREATE TABLE [dbo].[dtproperties](
	[id] [int] NOT NULL,
	[property] [varchar](64) NOT NULL,
	[value] [varchar](255) NULL
) ON [PRIMARY]
GO
CREATE TRIGGER [dbo].[trg_MobileData_Ins] ON [dbo].[MobileData] AFTER INSERT AS
BEGIN
	SET NOCOUNT ON;
	INSERT INTO Outbox (TableName, Action, KeyValue) SELECT 'MobileData', 'I', inserted.DataKey FROM inserted
END
GO
CREATE TRIGGER [dbo].[trg_MobileRegistration_Ins] ON [dbo].[MobileRegistration] AFTER INSERT AS
BEGIN
	SET NOCOUNT ON;
	INSERT INTO Outbox (TableName, Action, KeyValue) SELECT 'MobileRegistration', 'I', inserted.MobileNo FROM inserted
END
GO
CREATE TRIGGER [dbo].[trg_Outbox_Del] ON [dbo].[Outbox] AFTER DELETE AS
BEGIN
	SET NOCOUNT ON;
	INSERT INTO OutboxArchive (TableName, Action, KeyValue, ArchivedOn) SELECT deleted.TableName, deleted.Action, deleted.KeyValue, getdate() FROM deleted
END
GO
INSERT INTO [dbo].[StateMaster] ([StateCode],[StateName]) VALUES ('MH','Maharashtra')
GO
INSERT INTO [dbo].[StateMaster] ([StateCode],[StateName]) VALUES ('GJ','Gujarat')
GO

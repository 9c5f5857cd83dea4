/****** Zephra mobile application: table script ******/
SET ANSI_NULLS ON
GO
SET QUOTED_IDENTIFIER ON
GO
CREATE TABLE [dbo].[Settings](
	[RecordNo] [int] IDENTITY(1,1) NOT NULL,
	[COID] [nvarchar](10) NOT NULL,
	[WorkYear] [nvarchar](9) NOT NULL,
	[ToDate] [datetime] NULL,
	[CompanyName] [nvarchar](100) NULL,
	[DataStatus] [nvarchar](50) NULL CONSTRAINT [DF__Settings__DataSt__1273C1CD]  DEFAULT ('')
) ON [PRIMARY]
GO
CREATE TABLE [dbo].[PartyMaster](
	[RecordNo] [int] IDENTITY(1,1) NOT NULL,
	[CoID] [nvarchar](10) NOT NULL,
	[PartyCode] [nvarchar](20) NOT NULL,
	[PartyName] [nvarchar](100) NULL,
	[Balance] [numeric](18, 2) NULL CONSTRAINT [DF__PartyMast__Balan__15502E78]  DEFAULT ((0))
) ON [PRIMARY]
GO
CREATE TABLE [dbo].[SaleMast](
	[RecordNo] [int] IDENTITY(1,1) NOT NULL,
	[CoID] [nvarchar](10) NOT NULL,
	[WorkYear] [nvarchar](9) NOT NULL,
	[BillNo] [int] NOT NULL,
	[BillDate] [datetime] NULL,
	[PartyCode] [nvarchar](20) NULL,
	[Amount] [numeric](18, 2) NULL CONSTRAINT [DF__SaleMast__Amount__182C9B23]  DEFAULT ((0))
) ON [PRIMARY]
GO
CREATE TABLE [dbo].[Collection](
	[RecordNo] [int] IDENTITY(1,1) NOT NULL,
	[CoID] [nvarchar](10) NOT NULL,
	[WorkYear] [nvarchar](9) NOT NULL,
	[IDNumber] [nvarchar](20) NULL,
	[BillNo] [int] NULL,
	[DebtorAmt] [numeric](18, 2) NULL CONSTRAINT [DF__Collectio__Debto__1B0907CE]  DEFAULT ((0))
) ON [PRIMARY]
GO
CREATE TABLE [dbo].[ItemMaster](
	[ID] [int] IDENTITY(1,1) NOT NULL,
	[CoID] [nvarchar](10) NOT NULL,
	[WorkYear] [nvarchar](9) NOT NULL,
	[ItemCode] [nvarchar](20) NOT NULL,
	[ItemName] [nvarchar](100) NULL
) ON [PRIMARY]
GO
CREATE TABLE [dbo].[MobileUsers](
	[MobileNo] [nvarchar](15) NOT NULL,
	[UserName] [nvarchar](50) NULL,
	[Password] [nvarchar](50) NULL,
	[EncPassword] [nvarchar](200) NULL
) ON [PRIMARY]
GO

/****** Zephra accounting product: procedures and views ******/
SET ANSI_NULLS ON
GO
SET QUOTED_IDENTIFIER ON
GO
CREATE VIEW [dbo].[vw_PartyBalance]
AS
SELECT CoID, PartyCode, PartyName, Balance FROM dbo.PartyMaster
GO
CREATE PROCEDURE [dbo].[sp_PartyBalance]
	@CoID nvarchar(10)
AS
BEGIN
	SET NOCOUNT ON;
	SELECT PartyCode, PartyName, Balance FROM PartyMaster WHERE CoID = @CoID ORDER BY PartyCode
END
GO
CREATE PROCEDURE [dbo].[sp_YearSales]
	@CoID nvarchar(10),
	@WorkYear nvarchar(9),
	@Total numeric(18, 2) OUTPUT
AS
BEGIN
	SET NOCOUNT ON;
	SELECT @Total = isnull(sum(Amount), 0) FROM SaleMast WHERE CoID = @CoID AND WorkYear = @WorkYear
END
GO
CREATE PROCEDURE [dbo].[sp_CompanyList]
AS
SELECT DISTINCT COID, CompanyName FROM Settings ORDER BY COID
GO

/****** Zephra mobile application: procedures ******/
SET ANSI_NULLS ON
GO
SET QUOTED_IDENTIFIER ON
GO
CREATE PROCEDURE [dbo].[sp_GetMobAccdetails]
AS
BEGIN
	SET NOCOUNT ON;
	SELECT p.CoID, p.PartyCode, p.PartyName, p.Balance FROM PartyMaster p ORDER BY p.CoID, p.PartyCode
END
GO
CREATE PROCEDURE [dbo].[sp_GeneratePassword]
	@len int,
	@Output varchar(50) OUTPUT,
	@enoutput varchar(200) OUTPUT
AS
BEGIN
	SET NOCOUNT ON;
	SET @Output = LEFT(REPLACE(CONVERT(varchar(36), NEWID()), '-', ''), @len)
	SET @enoutput = 'ZX' + REPLACE(REPLACE(@Output, 'A', '#'), 'E', '$') + 'ZX'
END
GO

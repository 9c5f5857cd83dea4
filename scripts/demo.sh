# The demo's pieces, shared by ./run and the smoke run of ./test (source it).
#
# demo_prepare DEMO ROWS   a tsqlite instance on this computer with the sample
#                          customer database ZEPHRA (made once), a second one
#                          playing the remote mobile server, the ODBC
#                          configuration with the system DSN "ZEPHRA", the
#                          product folder with the tool's folder, the services on
# demo_vendor DEMO PORT    the vendor stand-in on loopback offering versions newer
#                          than the demo database records; sets vendor_pid and
#                          vendor_port and writes the settings file
# demo_environment DEMO    exports what the tool reads: ODBC folders, tool folder,
#                          fixed-path root, computer name

demo_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
demo_build=${DBMAINT_BUILD_DIR:-$demo_top/build}
demo_computer=${COMPUTERNAME:-$(hostname)}

# The remote mobile server of the demo: the mobile form's first server name,
# its login and password.
demo_mobile_server='SERVER\SQLEXPRESS'
demo_mobile_password='7254kord#%'
# Bumped whenever what demo_prepare makes changes, so that an older demo is made anew.
demo_version=2

demo_prepare() {
  local demo=$1 rows=${2:-2000}
  local admin="$demo_build/bin/tsqlite-admin" kit="$demo_build/product"
  if [[ "$(cat "$demo/ready" 2>/dev/null)" != "$demo_version" ]]; then
    echo "Preparing the demo in $demo ..."
    rm -rf "$demo"
    mkdir -p "$demo/product/DBMAINT" "$demo/root"
    "$admin" init "$demo/tsqlite/main" --server "$demo_computer" --machine "$demo_computer" >/dev/null
    "$admin" generate "$demo/tsqlite/main" --database ZEPHRA --tables "$kit/Script(Tables).sql" \
      --procedures "$kit/Script(Sp).sql" --password-file "$kit/admin-password.txt" --rows "$rows" --seed 1 \
      --years-per-company 3,2,1 --db-version 1 --app-version 1 >/dev/null
    "$admin" init "$demo/tsqlite/mobile" --server "$demo_mobile_server" --machine MOBILEHOST \
      --sa-password "$demo_mobile_password" >/dev/null
    printf 'CREATE DATABASE MobileApp\nGO\n' | "$admin" sql "$demo/tsqlite/mobile" >/dev/null
    "$admin" sql "$demo/tsqlite/mobile" --database MobileApp --login sa --password "$demo_mobile_password" \
      <"$kit/MobileTables.sql" >/dev/null
    "$admin" sql "$demo/tsqlite/mobile" --database MobileApp --login sa --password "$demo_mobile_password" \
      <"$kit/MobileSP.sql" >/dev/null
    echo "$demo_version" >"$demo/ready"
  fi
  # The driver is registered on every start, so the demo follows the build folder.
  "$admin" register "$demo/odbc" "$demo/tsqlite/main" "$demo/tsqlite/mobile" >/dev/null
  "$admin" dsn "$demo/odbc" ZEPHRA --server "$demo_computer" --database ZEPHRA >/dev/null
  "$admin" service start "$demo/tsqlite/main" >/dev/null
  "$admin" service start "$demo/tsqlite/mobile" >/dev/null
}

# The remote mobile server's connection string, as the mobile form takes it.
demo_mobile_connection() {
  echo "Provider=SQLOLEDB;SERVER=$demo_mobile_server;Database=MobileApp;User Id=sa;Password=$demo_mobile_password;"
}

demo_vendor() {
  local demo=$1 port=${2:-0}
  local log="$demo/vendor-server.log"
  "$demo_build/bin/vendor-server" "$demo_build/product/served" --port "$port" --db-version 2 \
    --app-version 2 --force-db N --force-app N >"$log" 2>&1 &
  vendor_pid=$!
  vendor_port=
  for _ in $(seq 50); do
    vendor_port=$(head -n 1 "$log" 2>/dev/null || true)
    [[ "$vendor_port" =~ ^[0-9]+$ ]] && break
    sleep 0.1
  done
  if ! [[ "$vendor_port" =~ ^[0-9]+$ ]]; then
    cat "$log" >&2
    return 1
  fi
  printf 'REM Settings of the DBMAINT demo\r\nDSNNAME=ZEPHRA\r\nVENDORHOST=127.0.0.1:%s\r\nUPDATESERVER=127.0.0.1:%s\r\nLANSERVER=127.0.0.1:%s\r\n' \
    "$vendor_port" "$vendor_port" "$vendor_port" >"$demo/product/Settings.txt"
}

demo_environment() {
  local demo=$1
  export ODBCSYSINI="$demo/odbc" ODBCINI="$demo/odbc/user-odbc.ini"
  export DBMAINT_TOOL_DIR="$demo/product/DBMAINT" DBMAINT_ROOT="$demo/root" COMPUTERNAME="$demo_computer"
}

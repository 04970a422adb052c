# Sourced by scripts/run and scripts/screenshot: the demo's data folder, its servers and the
# client's private settings profile. The servers stop again when the calling script ends.
#   tavilon-catalogue  127.0.0.1:8180, DATA/catalogue.sqlite (filled by demo_prepare_content)
#   tavilon-filehost   127.0.0.1:8181, DATA/filehost/, each connection limited to
#                      TAVILON_DEMO_RATE bytes a second
#   tavilon-metadata   127.0.0.1:8182, serving resources/titles/
# Needs: bin (the folder of the built programs), the working folder at the repository's root.
# Environment:
#   TAVILON_DEMO_DATA  the data folder (default ~/.local/share/tavilon-demo)
#   TAVILON_DEMO_PORT  the catalogue's port; the file host and the metadata site take the next
#                      two (default 8180)
#   TAVILON_DEMO_RATE  bytes a second per file-host connection, K or M for KiB or MiB, 0 for
#                      no limit (default 2M)
# Sets TAVILON_CATALOGUE_URL, TAVILON_FILEHOST_URL, TAVILON_METADATA_URL and XDG_CONFIG_HOME
# for the client.

demo_data=${TAVILON_DEMO_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/tavilon-demo}
demo_port=${TAVILON_DEMO_PORT:-8180}
demo_catalogue_port=$demo_port
demo_filehost_port=$((demo_port + 1))
demo_metadata_port=$((demo_port + 2))
demo_filehost_host=127.0.0.1:$demo_filehost_port
# The demo account on the file host, also in the client's settings.
demo_user=demo
demo_password=demo
demo_pids=()

demo_say() { echo "demo: $*"; }

demo_stop_servers() {
  local pid
  [ ${#demo_pids[@]} -gt 0 ] || return 0
  demo_say "stopping the servers"
  for pid in "${demo_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${demo_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  demo_pids=()
}

# Waits until something listens on 127.0.0.1:$1, or fails after about 10 seconds.
demo_wait_port() {
  local tries=0
  until (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; do
    tries=$((tries + 1))
    if [ $tries -gt 100 ]; then
      echo "demo: nothing listens on port $1 (see $demo_data/logs/)" >&2
      return 1
    fi
    sleep 0.1
  done
}

# Fails with a message when something already listens on 127.0.0.1:$1.
demo_check_port_free() {
  if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then
    echo "demo: port $1 is taken (another demo running? TAVILON_DEMO_PORT picks other ports)" >&2
    return 1
  fi
}

# TAVILON_DEMO_RATE as bytes a second.
demo_rate_bytes() {
  local rate=${TAVILON_DEMO_RATE:-2M}
  case "$rate" in
    *[Kk]) echo $((${rate%?} * 1024)) ;;
    *[Mm]) echo $((${rate%?} * 1024 * 1024)) ;;
    *) echo $((rate)) ;;
  esac
}

demo_start_servers() {
  local rate port
  rate=$(demo_rate_bytes)
  for port in $demo_catalogue_port $demo_filehost_port $demo_metadata_port; do
    demo_check_port_free "$port"
  done
  mkdir -p "$demo_data/logs"
  trap demo_stop_servers EXIT
  demo_say "starting tavilon-catalogue on 127.0.0.1:$demo_catalogue_port ($demo_data/catalogue.sqlite)"
  "$bin/tavilon-catalogue" serve --listen "127.0.0.1:$demo_catalogue_port" \
    --db "sqlite:$demo_data/catalogue.sqlite" >"$demo_data/logs/catalogue.log" 2>&1 &
  demo_pids+=($!)
  local limit=()
  [ "$rate" -gt 0 ] && limit=(--rate-limit "$rate")
  demo_say "starting tavilon-filehost on $demo_filehost_host ($demo_data/filehost/, $([ "$rate" -gt 0 ] && echo "$rate bytes/s per connection" || echo "no rate limit"))"
  "$bin/tavilon-filehost" serve --listen "$demo_filehost_host" --store "$demo_data/filehost" \
    "${limit[@]}" >"$demo_data/logs/filehost.log" 2>&1 &
  demo_pids+=($!)
  demo_say "starting tavilon-metadata on 127.0.0.1:$demo_metadata_port (resources/titles/)"
  "$bin/tavilon-metadata" --listen "127.0.0.1:$demo_metadata_port" --dir resources/titles \
    >"$demo_data/logs/metadata.log" 2>&1 &
  demo_pids+=($!)
  demo_wait_port "$demo_catalogue_port"
  demo_wait_port "$demo_filehost_port"
  demo_wait_port "$demo_metadata_port"
  export TAVILON_CATALOGUE_URL=http://127.0.0.1:$demo_catalogue_port/tavilonserver.php
  export TAVILON_FILEHOST_URL=http://$demo_filehost_host
  export TAVILON_METADATA_URL=http://127.0.0.1:$demo_metadata_port
}

# A settings value as the settings file (QSettings' INI form) holds it: quoted, with "\" and
# '"' escaped.
demo_ini_value() {
  local v=${1//\\/\\\\}
  printf '"%s"' "${v//\"/\\\"}"
}

# The client's private settings profile: its own XDG_CONFIG_HOME under the data folder, so the
# user's own settings are never touched. Written on first use (and again when the demo's ports
# changed); it holds the demo account, the demo catalogue and working folders under the data
# folder. What the user changes in it later stays.
demo_write_profile() {
  export XDG_CONFIG_HOME=$demo_data/config
  # The covers stay with the demo's data, not beside the program.
  export TAVILON_IMAGES_DIR=$demo_data/covers
  local conf="$XDG_CONFIG_HOME/morvek software/tavilon.conf"
  local endpoint=http://127.0.0.1:$demo_catalogue_port/tavilonserver.php
  mkdir -p "$(dirname "$conf")" "$demo_data/compressed" "$demo_data/uncompressed" "$demo_data/covers"
  # The client writes the file back in its own way: the value may or may not be quoted.
  if grep -q "^Server\\\\DefaultServer=\"\?$endpoint\"\?\$" "$conf" 2>/dev/null; then
    demo_say "client settings: $conf"
    return
  fi
  # The sections as the client names them (platform/OptionDefaults.h): the account's is
  # "Megaupload".
  {
    echo "[1.0]"
    echo "Megaupload\\Username=$(demo_ini_value "$demo_user")"
    echo "Megaupload\\Password=$(demo_ini_value "$demo_password")"
    echo "Server\\Servers=$(demo_ini_value "$endpoint")"
    echo "Server\\DefaultServer=$(demo_ini_value "$endpoint")"
    echo "Interface\\CompressedDirectory=$(demo_ini_value "$demo_data/compressed/")"
    echo "Interface\\UncompressedDirectory=$(demo_ini_value "$demo_data/uncompressed")"
  } >"$conf"
  chmod 600 "$conf"
  demo_say "client settings: $conf (account $demo_user, catalogue $endpoint)"
}

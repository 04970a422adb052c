# Sourced by scripts/run and scripts/screenshot after scripts/demo-servers.sh: the demo's content,
# made once in the data folder and reused afterwards.
#   - the demo account on the file host;
#   - one sample video per title of resources/catalogue.txt, made by ffmpeg from its test
#     sources (320x240, 25 frames a second, a tone): AVI (MPEG-4 and MP3), MKV (H.264 and AAC)
#     and MP4 (H.264 and AAC, its index at the front) in turn, 1 to 3 minutes each;
#   - packed by tavilon-pack into 3 MiB volumes: RAR 5.0, except the last three titles, the
#     first covers of the grid (newest first): the last, an AVI in RAR 4 with encrypted headers
#     and an .srt subtitle named like it;
#     the one
#     before, a plain video link without an archive (an MKV); the one before that, RAR 5.0 with
#     encrypted data; both encrypted ones with the password on their "password:" line;
#   - stored on the file host (hard links, no copies) and the catalogue filled with the titles
#     and their links (the covers come from the metadata site, by each title's imdbid).
# Environment: TAVILON_DEMO_SECONDS makes every video that many seconds long (tests).

demo_titles=resources/catalogue.txt
demo_archive_password=tavilon
# Volume size of the packed videos: several volumes each, so the download shows its work.
demo_volume_size=3M
demo_video_size=320x240

# One line per title of the catalogue file, in order: its file: name.
demo_title_files() {
  awk '/^title:/ { inblock = 1; name = "" }
       inblock && /^file:/ { name = substr($0, 6) }
       /^[[:space:]]*$/ && inblock { print name; inblock = 0 }
       END { if (inblock) print name }' "$demo_titles"
}

# How title $1 (from 1) of $2 is made: "CONTAINER PACKING". The plain link is an MKV (the
# client plays a link without an archive only for the names it knows as videos, never .mp4).
demo_title_kind() {
  local containers=(avi mkv mp4) packing=rar5 container
  container=${containers[$((($1 - 1) % 3))]}
  case $(($2 - $1)) in
    0) packing=rar4-encrypted-headers container=avi ;;
    1) packing=plain container=mkv ;;
    2) packing=rar5-password ;;
  esac
  echo "$container $packing"
}

# Seconds of title $1: 60 to 180, or TAVILON_DEMO_SECONDS.
demo_title_seconds() {
  echo "${TAVILON_DEMO_SECONDS:-$((60 + ($1 * 47) % 121))}"
}

# demo_make_video INDEX COUNT SECONDS CONTAINER OUT: one sample video, with a progress line.
demo_make_video() {
  local index=$1 count=$2 seconds=$3 container=$4 out=$5
  local codecs=() name label filters=()
  name=$(basename "$out")
  case $container in
    avi) codecs=(-c:v mpeg4 -q:v 6 -c:a libmp3lame -b:a 64k) ;;
    mkv) codecs=(-c:v libx264 -preset ultrafast -crf 30 -c:a aac -b:a 64k) ;;
    mp4) codecs=(-c:v libx264 -preset ultrafast -crf 30 -c:a aac -b:a 64k -movflags +faststart) ;;
  esac
  # The title on the picture, when the font is there.
  local font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
  local text=""
  if [ -f "$font" ]; then
    # A plain path: the filter's own syntax would take a ":" or "'" in the data folder's.
    text=$(mktemp)
    printf '%s' "${name%.*}" | tr '.' ' ' >"$text"
    filters=(-vf "drawtext=fontfile=$font:textfile=$text:fontsize=18:fontcolor=white:box=1:boxcolor=black@0.6:boxborderw=4:x=(w-tw)/2:y=h-36")
  fi
  label=$(printf 'demo: making sample videos [%2d/%d] %s (%s, %d s)' "$index" "$count" "$name" \
    "${container^^}" "$seconds")
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=$demo_video_size:rate=25" \
    -f lavfi -i "sine=frequency=$((200 + index * 20)):sample_rate=44100" \
    -t "$seconds" "${filters[@]}" "${codecs[@]}" -progress pipe:1 -nostats "$out.part.$container" |
    while IFS='=' read -r key value; do
      if [ "$key" = out_time_us ] && [ -t 1 ] && [[ $value =~ ^[0-9]+$ ]]; then
        printf '\r%s %3d%%' "$label" $((value / 10000 / seconds))
      fi
    done
  if [ -t 1 ]; then printf '\r%s 100%%\n' "$label"; else echo "$label"; fi
  [ -z "$text" ] || rm -f "$text"
  mv "$out.part.$container" "$out"
}

# demo_write_subtitle VIDEO SECONDS: writes VIDEO's name with .srt: one subtitle over the whole
# video, which the player shows (S switches it off), at the top ({\an8}), clear of the title
# drawn at the bottom of the picture.
demo_write_subtitle() {
  local video=$1 seconds=$2
  printf '1\n00:00:00,000 --> %02d:%02d:%02d,000\n{\\an8}A subtitle packed with the video\n' \
    $((seconds / 3600)) $((seconds % 3600 / 60)) $((seconds % 60)) >"${video%.*}.srt"
}

# demo_store_title INDEX VIDEO PACKING [SUBTITLE]: packs the video (with the subtitle file) as
# PACKING, stores the result on the file host and writes its links to DATA/work/INDEX.links.
demo_store_title() {
  local index=$1 video=$2 packing=$3 work=$demo_data/work
  local pack=$work/pack$index files=() options=() extra=("${@:4}")
  rm -rf "$pack"
  case $packing in
    plain) files=("$video") ;;
    rar4-encrypted-headers) options=(--format 4 --password "$demo_archive_password" --encrypt-headers) ;;
    rar5-password) options=(--password "$demo_archive_password") ;;
  esac
  if [ ${#files[@]} -eq 0 ]; then
    local base
    base=$(basename "$video")
    mkdir -p "$pack"
    "$bin/tavilon-pack" "${options[@]}" --volume-size "$demo_volume_size" --name "${base%.*}" \
      "$video" "${extra[@]}" "$pack" >"$pack.volumes"
    mapfile -t files <"$pack.volumes"
    rm -f "$pack.volumes"
  fi
  "$bin/tavilon-filehost" add --store "$demo_data/filehost" --host "$demo_filehost_host" --link \
    "${files[@]}" >"$work/$index.links.part"
  mv "$work/$index.links.part" "$work/$index.links"
  rm -rf "$pack"
}

# The size: line of a file: "12 MB", or "300 KB" below a megabyte.
demo_size_text() {
  local bytes
  bytes=$(stat -c %s "$1")
  if [ "$bytes" -ge 1000000 ]; then echo "$(((bytes + 500000) / 1000000)) MB"
  else echo "$(((bytes + 500) / 1000)) KB"; fi
}

# The catalogue's import file, DATA/records.txt: the titles with their real links, file names,
# sizes and passwords.
demo_write_records() {
  local work=$demo_data/work
  awk -v work="$work" -v password="$demo_archive_password" '
    /^#/ { next }
    /^title:/ { n++; printed_links = 0; printed_password = 0
                info = work "/" n ".info"; getline line < info; close(info)
                split(line, f, "\t") # file name, size, packing
                print; next }
    function print_password() {
      if (!printed_password) print "password:" (f[3] ~ /password|encrypted/ ? password : "")
      printed_password = 1
    }
    /^password:/ { print_password(); next }
    /^size:/ { print_password(); print "size:" f[2]; next }
    /^file:/ { print "file:" f[1]; next }
    /^http/ { if (!printed_links) { while ((getline l < (work "/" n ".links")) > 0) print l
                                    close(work "/" n ".links"); printed_links = 1 }
              next }
    { print }' "$demo_titles" >"$demo_data/records.txt.part"
  mv "$demo_data/records.txt.part" "$demo_data/records.txt"
}

demo_make_content() {
  local work=$demo_data/work count index=0 started=$SECONDS
  mkdir -p "$work" "$demo_data/filehost"
  demo_say "first use: making the demo content in $demo_data"
  "$bin/tavilon-filehost" add-user --store "$demo_data/filehost" "$demo_user" "$demo_password"
  demo_say "file-host account: $demo_user / $demo_password"
  mapfile -t names < <(demo_title_files)
  count=${#names[@]}
  for name in "${names[@]}"; do
    index=$((index + 1))
    [ -f "$work/$index.links" ] && continue # made by an earlier, interrupted first use
    read -r container packing < <(demo_title_kind "$index" "$count")
    local video="$work/${name%.*}.$container" seconds subtitles=()
    seconds=$(demo_title_seconds "$index")
    demo_make_video "$index" "$count" "$seconds" "$container" "$video"
    printf '%s\t%s\t%s\n' "$(basename "$video")" "$(demo_size_text "$video")" "$packing" \
      >"$work/$index.info"
    # The first cover's archive carries a subtitle.
    if [ "$index" -eq "$count" ]; then
      demo_write_subtitle "$video" "$seconds"
      subtitles=("${video%.*}.srt")
    fi
    demo_store_title "$index" "$video" "$packing" "${subtitles[@]}"
    rm -f "$video" "${subtitles[@]}"
  done
  demo_write_records
  demo_say "made and stored $count videos in $((SECONDS - started)) s"
  touch "$demo_data/ready"
}

# The catalogue, filled from DATA/records.txt with links to this start's file host; made anew
# when missing or when the file host's address changed.
demo_fill_catalogue() {
  local db=$demo_data/catalogue.sqlite
  if [ -f "$db" ] && [ "$(cat "$demo_data/catalogue.host" 2>/dev/null)" = "$demo_filehost_host" ]; then
    return
  fi
  demo_say "filling the catalogue ($db)"
  rm -f "$db"
  sed -E "s#^http://[^/]+/#http://$demo_filehost_host/#" "$demo_data/records.txt" \
    >"$demo_data/records.import.txt"
  "$bin/tavilon-catalogue" import "$demo_data/records.import.txt" --db "sqlite:$db" >/dev/null
  rm -f "$demo_data/records.import.txt"
  echo "$demo_filehost_host" >"$demo_data/catalogue.host"
}

demo_prepare_content() {
  mkdir -p "$demo_data"
  if [ -f "$demo_data/ready" ]; then
    demo_say "reusing the demo content in $demo_data"
  else
    demo_make_content
  fi
  demo_fill_catalogue
}

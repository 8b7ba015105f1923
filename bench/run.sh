#!/bin/bash
# Times Tovaline's batch run against ImageMagick, GraphicsMagick, libvips and
# Pillow on the photo set of bench/photos.sh, prints a markdown table and
# writes it, with the machine and the command lines, to bench/RESULTS.md.
#   BENCH_BIN   the driver (default build-release/bench/tovaline_bench)
#   BENCH_RUNS  runs per tool and size (default 3; the median is reported)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${BENCH_BIN:-$here/../build-release/bench/tovaline_bench}")
runs=${BENCH_RUNS:-3}
photos=$here/photos
set_dir=$photos/set
small=$photos/small
out=$photos/out
work=$photos/work
results=$here/RESULTS.md
sizes="800x600 300x225"
rm -rf "$out" "$work" "$set_dir"/image-* "$small"/image-*
mkdir -p "$out" "$work"

nfiles=$(ls "$set_dir" | grep -ciE '\.(jpg|png)$')
load_start=$(cut -d' ' -f1-3 /proc/loadavg)

# Tools: key, label, threads, command run inside the photo folder; OUT is
# the tool's own output folder, W and H the box.
keys=()
declare -A label threads cmd
tool() { keys+=("$1"); label[$1]=$2; threads[$1]=$3; cmd[$1]=$4; }
tool batch "Tovaline, batch run (\"3. Convertir\")" 1 \
    '$BIN batch "$PWD" ${W}x$H 2>/dev/null'
tool bare "Tovaline, bare convertFile loop" 1 \
    '$BIN bare "$PWD" ${W}x$H 2>/dev/null'
tool im "ImageMagick mogrify" default \
    '/usr/bin/mogrify -path $OUT -resize ${W}x$H -quality 75 *.jpg && /usr/bin/mogrify -path $OUT -resize ${W}x$H *.png'
tool im1 "ImageMagick mogrify" 1 \
    'export MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1; /usr/bin/mogrify -path $OUT -resize ${W}x$H -quality 75 *.jpg && /usr/bin/mogrify -path $OUT -resize ${W}x$H *.png'
tool gm "GraphicsMagick gm mogrify" default \
    'gm mogrify -output-directory $OUT -resize ${W}x$H -quality 75 *.jpg && gm mogrify -output-directory $OUT -resize ${W}x$H *.png'
tool gm1 "GraphicsMagick gm mogrify" 1 \
    'export OMP_NUM_THREADS=1; gm mogrify -limit threads 1 -output-directory $OUT -resize ${W}x$H -quality 75 *.jpg && gm mogrify -limit threads 1 -output-directory $OUT -resize ${W}x$H *.png'
tool vips "libvips vipsthumbnail" default \
    'vipsthumbnail -s ${W}x$H -o "$OUT/%s.jpg[Q=75]" *.jpg && vipsthumbnail -s ${W}x$H -o "$OUT/%s.png" *.png'
tool vips1 "libvips vipsthumbnail" 1 \
    'export VIPS_CONCURRENCY=1; vipsthumbnail -s ${W}x$H -o "$OUT/%s.jpg[Q=75]" *.jpg && vipsthumbnail -s ${W}x$H -o "$OUT/%s.png" *.png'
tool pil "Pillow (Lanczos, python3 bench/pillow_resize.py)" 1 \
    '/usr/bin/python3 $HERE/pillow_resize.py $OUT $W $H *.jpg *.png'
tool pilthumb "Pillow Image.thumbnail (draft decode, python3 bench/pillow_resize.py --thumbnail)" 1 \
    '/usr/bin/python3 $HERE/pillow_resize.py --thumbnail $OUT $W $H *.jpg *.png'

# run KEY SIZE FOLDER: one timed run; appends "wall_s peak_kb [driver_ms]".
run() {
    local key=$1 size=$2 folder=$3 o
    if [ "$key" = batch ] || [ "$key" = bare ]; then
        o=$folder/image-$size
    else
        o=$out/$key-$size
    fi
    rm -rf "$o"
    [ "$key" = batch ] || [ "$key" = bare ] || mkdir -p "$o"
    (cd "$folder" && BIN=$bin HERE=$here OUT=$o W=${size%x*} H=${size#*x} \
        /usr/bin/time -f '%e %M' -o "$work/time" sh -c "${cmd[$key]}" >"$work/stdout" 2>"$work/stderr") || {
        echo "run failed: $key $size" >&2; cat "$work/stderr" >&2; exit 1; }
    local made
    made=$(ls "$o" | wc -l)
    local want
    want=$(ls "$folder" | grep -ciE "\.(jpg|png)$" || true)
    [ "$made" -eq "$want" ] || { echo "$key $size wrote $made of $want files" >&2; exit 1; }
    echo "$(cat "$work/time") $(awk '{print $3}' "$work/stdout")" >>"$work/$key-$size-$(basename "$folder")"
}

median() { sort -g | awk '{v[NR]=$1} END {if (NR%2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }
col() { awk -v c="$1" '{print $c}' "$2"; }

sync
cat "$set_dir"/*.jpg "$set_dir"/*.png "$small"/*.jpg >/dev/null
echo "photo set: $nfiles files; $runs runs of ${#keys[@]} tools at $sizes; each round interleaves the tools" >&2
for r in $(seq "$runs"); do
    for size in $sizes; do
        for key in "${keys[@]}"; do
            run "$key" "$size" "$set_dir"
        done
    done
    echo "round $r of $runs done" >&2
done

# Per-file overhead on many small pictures, and memory against file count.
mkdir -p "$work/small200" "$work/largest" "$work/empty"
smalls=("$small"/*.jpg)
cp "${smalls[@]:0:200}" "$work/small200/"
largest=$(identify -format '%w %h %f\n' "$set_dir"/*.jpg "$set_dir"/*.png 2>/dev/null | awk '{print $1*$2, $3}' | sort -g | tail -1 | cut -d' ' -f2)
cp "$set_dir/$largest" "$work/largest/"
for r in $(seq $((runs + 2))); do
    run batch 300x225 "$small"
    run bare 300x225 "$small"
done
for r in $(seq "$runs"); do
    for f in small200 largest empty; do
        run batch 800x600 "$work/$f"
    done
done
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

# Report.
table() {
    echo "| Tool | Threads | Median wall (s) | Images/s | Peak memory (MB) | Time / Tovaline batch |"
    echo "|---|---|---:|---:|---:|---:|"
    local size=$1 base
    base=$(col 1 "$work/batch-$size-set" | median)
    for key in "${keys[@]}"; do
        local f=$work/$key-$size-set t m
        t=$(col 1 "$f" | median)
        m=$(col 2 "$f" | sort -g | tail -1)
        printf '| %s | %s | %.2f | %.1f | %.0f | %.2f |\n' "${label[$key]}" "${threads[$key]}" \
            "$t" "$(echo "$nfiles / $t" | bc -l)" "$(echo "$m / 1024" | bc -l)" "$(echo "$t / $base" | bc -l)"
    done
}
pct() { echo "($1 - $2) * 100 / $2" | bc -l; }

{
echo "# Benchmark results"
echo
echo "Generated by \`make bench\` (bench/run.sh) on $(date -u '+%Y-%m-%d %H:%M UTC')."
echo
echo "- Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(free -g | awk '/Mem:/ {print $2}') GB RAM, $(. /etc/os-release; echo "$PRETTY_NAME")"
echo "- Load average at start: $load_start; at end: $load_end (other work on the machine adds noise)"
echo "- Versions: Qt $(dpkg-query -W -f='${Version}' libqt6gui6), $(/usr/bin/convert -version | head -1 | cut -d' ' -f2-3), $(gm version | head -1 | cut -d' ' -f1-2), $(vips --version), Pillow $(/usr/bin/python3 -c 'import PIL; print(PIL.__version__)')"
echo "- Photo set: $nfiles files in bench/photos/set: $(ls "$set_dir"/*.jpg | wc -l) JPEG ($(identify -format '%[interlace]\n' "$set_dir"/*.jpg 2>/dev/null | grep -vc None) progressive) and $(ls "$set_dir"/*.png | wc -l) PNG, $(identify -format '%w %h\n' "$set_dir"/*.jpg "$set_dir"/*.png 2>/dev/null | awk '{print $1*$2/1e6}' | sort -g | sed -n '1p;$p' | xargs printf '%.1f to %.1f') megapixels, $(cat "$set_dir"/*.jpg "$set_dir"/*.png | wc -c | awk '{printf "%.0f", $1/1048576}') MB"
echo "- Runs: median of $runs runs per tool and size, tools interleaved round by round; wall time and peak memory (maximum resident set size) from \`/usr/bin/time -f '%e %M'\`, whole process including start-up; a tool that needs two commands (JPEG, then PNG) counts both."
for size in $sizes; do
    echo
    echo "## $size"
    echo
    table "$size"
done
echo
echo "## Batch run against the bare loop (time inside the driver, photo set)"
echo
echo "| Size | Batch run (ms) | Bare loop (ms) | Overhead |"
echo "|---|---:|---:|---:|"
for size in $sizes; do
    b=$(col 3 "$work/batch-$size-set" | median); l=$(col 3 "$work/bare-$size-set" | median)
    printf '| %s | %.0f | %.0f | %+.1f %% |\n' "$size" "$b" "$l" "$(pct "$b" "$l")"
done
echo
n=$(ls "$small"/*.jpg | wc -l)
b=$(col 3 "$work/batch-300x225-small" | median); l=$(col 3 "$work/bare-300x225-small" | median)
echo "## Per-file overhead on $n small pictures (160x120 JPEG, 300x225, median of $((runs + 2)) runs)"
echo
echo "| Batch run (ms) | Bare loop (ms) | Batch per file (ms) | Overhead per file (ms) |"
echo "|---:|---:|---:|---:|"
printf '| %.0f | %.0f | %.3f | %.3f |\n' "$b" "$l" "$(echo "$b / $n" | bc -l)" "$(echo "($b - $l) / $n" | bc -l)"
echo
echo "## Peak memory of the batch run (800x600)"
echo
dims=$(identify -format '%w %h' "$set_dir/$largest" 2>/dev/null)
bound=$(echo "$dims" | awk '{w=$1; h=$2; rw=int(600*w/h); if (rw<=800) {sw=rw; sh=600} else {sw=800; sh=int(800*h/w)}; printf "%.0f", (w*h*4 + sw*sh*4)/1048576 + 100}')
echo "Bound: largest picture ($largest, ${dims/ /x}) decoded at 4 bytes a pixel + its scaled copy + 100 MB = $bound MB."
echo
echo "| Folder | Files | Peak memory (MB) |"
echo "|---|---:|---:|"
for f in empty largest small200; do
    printf '| %s | %d | %.0f |\n' "$f" "$(ls "$work/$f" | grep -ciE '\.(jpg|png)$' || true)" "$(echo "$(col 2 "$work/batch-800x600-$f" | sort -g | tail -1) / 1024" | bc -l)"
done
printf '| small (300x225) | %d | %.0f |\n' "$n" "$(echo "$(col 2 "$work/batch-300x225-small" | sort -g | tail -1) / 1024" | bc -l)"
printf '| photo set | %d | %.0f |\n' "$nfiles" "$(echo "$(col 2 "$work/batch-800x600-set" | sort -g | tail -1) / 1024" | bc -l)"
echo
echo "## Command lines"
echo
echo "Run inside the picture folder; \`\$OUT\` is the tool's own output folder (bench/photos/out/TOOL-SIZE), \`\$W\`x\`\$H\` the box, \`\$BIN\` the driver built in Release. Diagnostics of the driver go to /dev/null."
echo
for key in "${keys[@]}"; do
    echo "- ${label[$key]}, threads ${threads[$key]}: \`${cmd[$key]}\`"
done
} >"$results"
cat "$results"

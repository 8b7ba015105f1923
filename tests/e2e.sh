#!/usr/bin/env bash
# Runs the built program on a private Xvfb server and drives it with real X
# input (xdotool), reading back its standard error, exit code, window
# properties and output files.
#
# usage: e2e.sh TOVALINE ICON_FILE SCENARIO
set -euo pipefail

app=$1
icon=$2
scenario=$3

for tool in Xvfb xdotool xprop import convert identify; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run 'make setup'"; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=
app_pid=

cleanup() {
    if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
    wait
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
    echo "FAIL ($scenario): $*"
    echo "--- standard error of tovaline:"
    cat "$work/stderr" 2>/dev/null || true
    exit 1
}

# poll SECONDS COMMAND...: retries COMMAND until it succeeds or time is up.
poll() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

has_line() { grep -qxF -- "$1" "$work/stderr"; }
line_count() { wc -l <"$work/stderr"; }
more_lines_than() { [ "$(line_count)" -gt "$1" ]; }
exited() { [ -s "$work/exit" ]; }

start_x() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
        3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    poll 20 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    export DISPLAY=":$(cat "$work/display")"
    export QT_QPA_PLATFORM=xcb
    # Qt complains on stderr when the runtime folder is missing or shared.
    export XDG_RUNTIME_DIR="$work/runtime"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
}

# start_app DIR: starts the program with DIR as working directory and waits
# for its window, which then gets the keyboard focus.
start_app() {
    (
        cd "$1"
        "$app" 2>"$work/stderr" &
        echo $! >"$work/pid"
        status=0
        wait $! || status=$?
        echo "$status" >"$work/exit"
    ) &
    poll 10 test -s "$work/pid" || fail "the program did not start"
    app_pid=$(cat "$work/pid")
    wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Tovaline$' | head -n 1) ||
        fail "no window appeared"
    [ -n "$wid" ] || fail "no window appeared"
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    xdotool windowfocus --sync "$wid"
}

# The two buttons start their rows at the left edge; the rows' heights are
# taken from the 151-pixel-high form and scale with it.
click_convertir() { xdotool mousemove --window "$wid" 30 $((HEIGHT * 88 / 151)) click 1; }
click_quitter() { xdotool mousemove --window "$wid" 30 $((HEIGHT * 128 / 151)) click 1; }

# expect_exit SECONDS: the program must end on its own, with code 0, in time.
expect_exit() {
    poll "$1" exited || fail "the program did not end within $1 s"
    app_pid=
    [ "$(cat "$work/exit")" = 0 ] || fail "exit code $(cat "$work/exit"), expected 0"
}

# expect_stderr LINE...: the whole standard error, exactly.
expect_stderr() {
    printf '%s\n' "$@" >"$work/expected"
    diff -u "$work/expected" "$work/stderr" >"$work/diff" ||
        fail "unexpected standard error:$(printf '\n%s' "$(cat "$work/diff")")"
}

# expect_picture FILE FORMAT WxH
expect_picture() {
    [ -f "$1" ] || fail "missing output $1"
    local got
    got=$(identify -format '%m %wx%h' "$1")
    [ "$got" = "$2 $3" ] || fail "$1 is $got, expected $2 $3"
}

# big_pictures DIR COUNT: COUNT large JPEG photos named p00.jpg, p01.jpg...,
# slow enough to convert that input can be sent while a run goes on.
big_pictures() {
    mkdir -p "$1"
    convert -size 4000x3000 gradient:red-blue -quality 90 "$1/p00.jpg"
    local i
    for ((i = 1; i < $2; i++)); do
        cp "$1/p00.jpg" "$(printf '%s/p%02d.jpg' "$1" "$i")"
    done
}

# Conversion lines of one run over big_pictures.
run_lines() {
    local i
    for ((i = 0; i < $1; i++)); do printf 'convertFile (p%02d.jpg)\n' "$i"; done
}

# The top two rows of the form: folder field, "..." button and size box.
# snapshot_top_rows FILE
snapshot_top_rows() {
    import -silent -window "$wid" -crop "${WIDTH}x$((HEIGHT * 2 / 5))+0+0" "rgb:$1" ||
        fail "could not capture the window during the run"
}

scenario_convert() {
    local dir="$work/pictures"
    mkdir "$dir"
    convert -size 600x800 gradient:white-navy "$dir/A-tall.jpg"
    convert -size 1000x600 gradient:yellow-green "$dir/b-wide.png"
    echo "not a picture" >"$dir/c-broken.png"
    convert -size 100x50 xc:orange "jpg:$dir/D-small.JPG"

    start_app "$work"
    xdotool type --delay 0 "$dir"
    # From the folder field, past "..." to the size box, and down one item.
    xdotool key Tab Tab Down
    click_convertir
    poll 30 has_line "convertFile (D-small.JPG)" || fail "the run did not reach the last file"
    poll 30 test -f "$dir/image-500x375/D-small.JPG" || fail "the last file was not written"

    expect_picture "$dir/image-500x375/A-tall.jpg" JPEG 281x375
    expect_picture "$dir/image-500x375/b-wide.png" PNG 500x300
    expect_picture "$dir/image-500x375/D-small.JPG" JPEG 500x250
    [ ! -e "$dir/image-500x375/c-broken.png" ] || fail "a file that failed to load left an output"
    [ "$(ls "$dir/image-500x375" | wc -l)" = 3 ] || fail "unexpected files in image-500x375"

    xdotool key Escape
    expect_exit 10
    expect_stderr "on_pushButton_3_clicked" \
        "convertFile (A-tall.jpg)" \
        "convertFile (b-wide.png)" \
        "convertFile (c-broken.png)" \
        "failed to load c-broken.png" \
        "convertFile (D-small.JPG)"
}

# Starts the program on `count` big pictures in $work/photos, typed into the
# field, clicks "3. Convertir" and waits until file `started` is under way.
# Sets `dir` and `last` (the last file's conversion line) for the caller.
start_big_run() {
    local count=$1 started=$2
    dir="$work/photos"
    big_pictures "$dir" "$count"
    last=$(printf 'convertFile (p%02d.jpg)' $((count - 1)))

    start_app "$work"
    xdotool type --delay 0 "$dir"
    click_convertir
    poll 30 has_line "$(printf 'convertFile (p%02d.jpg)' "$started")" || fail "the run did not start"
}

scenario_quit_and_typing_during_run() {
    local dir last count=32
    start_big_run "$count" 2
    snapshot_top_rows "$work/before.rgb"

    # Back to the folder field (Shift+Tab past the size box and "..."), to
    # its end, some text, then "3. Convertir" to read the field and "4. Quitter".
    local sent
    sent=$(line_count)
    xdotool key shift+Tab shift+Tab shift+Tab End
    xdotool type --delay 0 -- "-later"
    click_convertir
    click_quitter

    # Three more files mean the run has processed its events three times.
    poll 30 more_lines_than $((sent + 3)) || fail "the run stalled"
    snapshot_top_rows "$work/during.rgb"
    ! has_line "$last" || fail "the run ended before the field could be checked; use more pictures"
    cmp -s "$work/before.rgb" "$work/during.rgb" || fail "the folder field changed during the run"

    # Nothing more is sent: the held input must be handled on its own.
    poll 120 has_line "$last" || fail "the run did not reach its last file"
    expect_exit 10
    expect_stderr "on_pushButton_3_clicked" \
        "$(run_lines "$count")" \
        "on_pushButton_3_clicked" \
        "directory $dir-later does not exists" \
        "on_pushButton_4_clicked"

    local i
    for ((i = 0; i < count; i++)); do
        expect_picture "$(printf '%s/image-300x225/p%02d.jpg' "$dir" "$i")" JPEG 300x225
    done
}

scenario_second_click_during_run() {
    local dir last count=8
    start_big_run "$count" 1
    click_convertir
    xdotool key Escape

    # Nothing more is sent: the second run and then Escape must follow alone.
    poll 120 has_line "$last" || fail "the first run did not reach its last file"
    poll 10 more_lines_than $((count + 1)) || fail "the second click was not handled after the run"
    expect_exit 120
    expect_stderr "on_pushButton_3_clicked" "$(run_lines "$count")" \
        "on_pushButton_3_clicked" "$(run_lines "$count")"
}

scenario_icon_from_working_dir() {
    mkdir "$work/home"
    cp "$icon" "$work/home/lorvek-64x64.png"
    start_app "$work/home"

    # _NET_WM_ICON is width, height, then one ARGB value per pixel. Qt keeps
    # the icon premultiplied, so the colour of a translucent pixel may shift
    # a little: compare the alpha of every pixel and the colour of opaque ones.
    xprop -id "$wid" -notype -f _NET_WM_ICON 32c _NET_WM_ICON |
        sed 's/^_NET_WM_ICON = //; s/, /\n/g' >"$work/icon.got"
    {
        echo 64
        echo 64
        convert "$icon" -depth 8 rgba:- | od -An -v -tu1 -w4 |
            awk '{ printf "%.0f\n", $4 * 16777216 + $1 * 65536 + $2 * 256 + $3 }'
    } >"$work/icon.want"
    paste "$work/icon.got" "$work/icon.want" | awk '
        NR <= 2 { if ($1 != $2) bad = 1; next }
        { ga = int($1 / 16777216); wa = int($2 / 16777216)
          if (ga != wa || (wa == 255 && $1 != $2)) bad = 1 }
        END { exit bad || NR != 2 + 64 * 64 }' ||
        fail "the window icon is not lorvek-64x64.png: $(head -c 200 "$work/icon.got")"

    click_quitter
    expect_exit 10
    expect_stderr "on_pushButton_4_clicked"
}

scenario_escape_without_icon() {
    mkdir "$work/elsewhere"
    start_app "$work/elsewhere"
    xprop -id "$wid" _NET_WM_ICON | grep -q 'not found' || fail "the window has an icon"
    xdotool key Escape
    expect_exit 10
    [ ! -s "$work/stderr" ] || fail "the program printed something"
}

start_x
"scenario_$scenario"
echo "PASS ($scenario)"

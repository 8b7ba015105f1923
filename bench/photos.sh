#!/bin/sh
# Gathers the benchmark's pictures under bench/photos/ (git-ignored):
#   set/    real photographs from Debian wallpaper packages, JPEG (baseline and
#           progressive, 2 to 20 megapixels) plus PNG copies of ten of them
#   small/  2,000 small JPEG tiles cut from two of those photographs
# Runs again cheaply: what is already there is kept.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$here/photos
debs=$root/debs
set_dir=$root/set
small=$root/small
mkdir -p "$debs" "$root/pkg" "$set_dir" "$small"

# Photographs only: the packages also hold drawings and abstract art, left out.
PHOTOS="
lomiri-wallpapers-16.04 usr/share/backgrounds/Bridge_by_Sander_Klootwijk.jpg
lomiri-wallpapers-16.04 usr/share/backgrounds/Dragonfly_by_Bolly.jpg
lomiri-wallpapers-16.04 usr/share/backgrounds/Picture_0B_by_freespace.jpg
lomiri-wallpapers-16.04 usr/share/backgrounds/Wine_by_Jakkub_Mede.jpg
lomiri-wallpapers-16.04 usr/share/backgrounds/aitzgorri_by_Aitzol_Berasategi.jpg
lomiri-wallpapers-16.04 usr/share/backgrounds/analogpattern_by_Peter_Nerlich.jpg
lomiri-wallpapers-16.04 usr/share/backgrounds/free_by_Peter_Nerlich.jpg
lomiri-wallpapers-16.04 usr/share/backgrounds/friends_by_Aitzol_Berasategi.jpg
lomiri-wallpapers-16.04 usr/share/backgrounds/greentock_by_Peter_Nerlich.jpg
lomiri-wallpapers-16.04 usr/share/backgrounds/life_by_Aitzol_Berasategi.jpg
lomiri-wallpapers-16.04 usr/share/backgrounds/picosdeeuropa_by_Aitzol_Berasategi.jpg
lomiri-wallpapers-16.04 usr/share/backgrounds/seeding_by_Clements_Engelhardt.jpg
lomiri-wallpapers-16.04 usr/share/backgrounds/sunset_by_Aitzol_Berasategi.jpg
lomiri-wallpapers-20.04 usr/share/backgrounds/Infinite-Sea_by_Aury88.jpg
mate-backgrounds usr/share/backgrounds/mate/nature/Aqua.jpg
mate-backgrounds usr/share/backgrounds/mate/nature/Blinds.jpg
mate-backgrounds usr/share/backgrounds/mate/nature/Garden.jpg
mate-backgrounds usr/share/backgrounds/mate/nature/LadyBird.jpg
mate-backgrounds usr/share/backgrounds/mate/nature/RainDrops.jpg
mate-backgrounds usr/share/backgrounds/mate/nature/Storm.jpg
mate-backgrounds usr/share/backgrounds/mate/nature/TwoWings.jpg
mate-backgrounds usr/share/backgrounds/mate/nature/Wood.jpg
mate-backgrounds usr/share/backgrounds/mate/nature/YellowFlower.jpg
plasma-workspace-wallpapers usr/share/wallpapers/BytheWater/contents/images/2560x1600.jpg
plasma-workspace-wallpapers usr/share/wallpapers/ColdRipple/contents/images/2560x1600.jpg
plasma-workspace-wallpapers usr/share/wallpapers/ColorfulCups/contents/images/2560x1600.jpg
plasma-workspace-wallpapers usr/share/wallpapers/DarkestHour/contents/images/2560x1600.jpg
plasma-workspace-wallpapers usr/share/wallpapers/EveningGlow/contents/images/2560x1600.jpg
plasma-workspace-wallpapers usr/share/wallpapers/FallenLeaf/contents/images/2560x1600.jpg
plasma-workspace-wallpapers usr/share/wallpapers/Grey/contents/images/2560x1600.jpg
plasma-workspace-wallpapers usr/share/wallpapers/Kite/contents/images/2560x1600.jpg
plasma-workspace-wallpapers usr/share/wallpapers/OneStandsOut/contents/images/2560x1600.jpg
plasma-workspace-wallpapers usr/share/wallpapers/Path/contents/images/2560x1600.jpg
plasma-workspace-wallpapers usr/share/wallpapers/summer_1am/contents/images/2560x1600.jpg
"
# The packages hold photographs only as JPEG; these become PNG copies.
PNG_FROM="Bridge_by_Sander_Klootwijk aitzgorri_by_Aitzol_Berasategi free_by_Peter_Nerlich
life_by_Aitzol_Berasategi sunset_by_Aitzol_Berasategi Garden Storm BytheWater Path summer_1am"

packages=$(printf '%s\n' "$PHOTOS" | awk 'NF == 2 { print $1 }' | sort -u)
for p in $packages; do
    if ! ls "$debs/${p}"_*.deb >/dev/null 2>&1; then
        (cd "$debs" && apt-get download "$p")
    fi
    if [ ! -d "$root/pkg/$p" ]; then
        dpkg -x "$debs/${p}"_*.deb "$root/pkg/$p.tmp" && mv "$root/pkg/$p.tmp" "$root/pkg/$p"
    fi
done

printf '%s\n' "$PHOTOS" | while read -r p path; do
    [ -n "$p" ] || continue
    case $path in
        */contents/images/*) name=$(echo "$path" | sed 's|.*/wallpapers/\([^/]*\)/.*|\1|').jpg ;;
        *) name=$(basename "$path") ;;
    esac
    [ -f "$set_dir/$name" ] || cp "$root/pkg/$p/$path" "$set_dir/$name"
done

for n in $PNG_FROM; do
    [ -f "$set_dir/$n.png" ] || /usr/bin/convert "$set_dir/$n.jpg" "$set_dir/$n.png"
done

# Tiles of two real photographs, 160x120 each, 1,000 from each.
if [ "$(find "$small" -maxdepth 1 -name '*.jpg' | wc -l)" -ne 2000 ]; then
    rm -rf "$small" && mkdir "$small"
    /usr/bin/convert "$set_dir/seeding_by_Clements_Engelhardt.jpg" -resize '6400x3000!' \
        -crop 160x120 +repage -quality 90 "$small/a%04d.jpg"
    /usr/bin/convert "$set_dir/Dragonfly_by_Bolly.jpg" -resize '6400x3000!' \
        -crop 160x120 +repage -quality 90 "$small/b%04d.jpg"
fi

jpegs=$(ls "$set_dir"/*.jpg | wc -l)
pngs=$(ls "$set_dir"/*.png | wc -l)
progressive=$(identify -format '%[interlace]\n' "$set_dir"/*.jpg 2>/dev/null | grep -vc None || true)
echo "photo set: $jpegs JPEG ($progressive progressive), $pngs PNG; $(find "$small" -maxdepth 1 -name '*.jpg' | wc -l) small pictures"

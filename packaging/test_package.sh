#!/usr/bin/env bash
# Builds the Debian package from a build folder with CPack, unpacks it into a
# temporary root and checks it as an installation would meet it.
#   test_package.sh BUILD_DIR VERSION APP_ID FONT_TABLE
# Exits 77 (skipped) when a packaging tool is missing.
set -euo pipefail
build=$1 version=$2 id=$3 font_table=$4

for tool in cpack dpkg-deb dpkg-query fc-list dpkg-shlibdeps desktop-file-validate appstreamcli lintian man col gzip; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (scripts/setup installs it)"
    exit 77
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/kamo-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# --- the package ---------------------------------------------------------------
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  exit 1
fi
deb=$work/out/kamo_${version}_amd64.deb
[ -f "$deb" ] || { ls "$work/out"; echo "FAIL: no kamo_${version}_amd64.deb"; exit 1; }

# No maintainer scripts: removing the package touches nothing but its files.
dpkg-deb -e "$deb" "$work/control"
control_files=$(cd "$work/control" && ls | tr '\n' ' ')
[ "$control_files" = "control md5sums " ] || fail "control files: $control_files"

# Dependencies come from dpkg-shlibdeps.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libqt6widgets6 libqt6printsupport6 libpq5 libsqlite3-0 qt6-qpa-plugins qt6-translations-l10n; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
# Every family the code draws with (its substitution table) comes from a
# package the package depends on. The family's package is asked of this
# machine: the file fontconfig finds for it, and the package that owns it.
families=$(sed -n 's/^{"[^"]*", *"\([^"]*\)"},$/\1/p' "$font_table")
[ -n "$families" ] || fail "no family read from $font_table"
while IFS= read -r family; do
  file=$(fc-list ":family=$family" file | sed -n '1s/: *$//p')
  if [ -z "$file" ]; then
    fail "the font family $family is not installed here (scripts/setup installs it)"
    continue
  fi
  owner=$(dpkg-query -S "$(readlink -f "$file")" 2>/dev/null | sed -n '1s/:.*//p')
  if [ -z "$owner" ]; then
    fail "no package owns $file, the font $family"
  elif ! grep -Eq "(^|, )$owner( |,|$)" <<<"$depends"; then
    fail "Depends lacks $owner, which brings the font $family: $depends"
  fi
done <<<"$families"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version: $(dpkg-deb -f "$deb" Version)"

# --- its files -----------------------------------------------------------------------
expected=$(
  cat <<EOF
./usr/bin/kamo
./usr/bin/kamo-datos
./usr/share/applications/$id.desktop
./usr/share/doc/kamo/changelog.gz
./usr/share/doc/kamo/copyright
./usr/share/icons/hicolor/128x128/apps/$id.png
./usr/share/icons/hicolor/16x16/apps/$id.png
./usr/share/icons/hicolor/22x22/apps/$id.png
./usr/share/icons/hicolor/24x24/apps/$id.png
./usr/share/icons/hicolor/256x256/apps/$id.png
./usr/share/icons/hicolor/32x32/apps/$id.png
./usr/share/icons/hicolor/48x48/apps/$id.png
./usr/share/icons/hicolor/64x64/apps/$id.png
./usr/share/icons/hicolor/scalable/apps/$id.svg
./usr/share/man/man1/kamo-datos.1.gz
./usr/share/man/man1/kamo.1.gz
./usr/share/metainfo/$id.metainfo.xml
EOF
)
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort)
[ "$actual" = "$(LC_ALL=C sort <<<"$expected")" ] || fail "file list:
$(diff <(LC_ALL=C sort <<<"$expected") <(echo "$actual") || true)"

root=$work/root
dpkg -x "$deb" "$root"

# Each PNG is the size its folder says.
for png in "$root"/usr/share/icons/hicolor/*x*/apps/"$id".png; do
  size=$(basename "$(dirname "$(dirname "$png")")")
  # The width and height in a PNG's header, bytes 17-24.
  read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8}')
  [ "${w}x${h}" = "$size" ] || fail "$png is ${w}x${h}"
done

# --- the unpacked programs -------------------------------------------------------------
[ "$("$root/usr/bin/kamo-datos" --version)" = "kamo-datos $version" ] || fail "kamo-datos --version"
# kamo prints its version without a display.
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/kamo" --version)" = "kamo $version" ] ||
  fail "kamo --version"
"$root/usr/bin/kamo-datos" --help >"$work/datos-help" || fail "kamo-datos --help exits non-zero"
grep -q '^Uso: kamo-datos VERBO' "$work/datos-help" || fail "kamo-datos --help has no usage line"

# --- desktop entry and metainfo ---------------------------------------------------------------
desktop=$root/usr/share/applications/$id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx 'Exec=kamo --menu' "$desktop" || fail "the desktop entry does not start kamo --menu"
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry names another icon"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/$id.metainfo.xml" || fail "metainfo release"

# --- manual pages: clean for man, and saying what --help says -------------------------------
# Paragraphs as single lines with single spaces.
paragraphs() { awk 'BEGIN { RS = "" } { gsub(/[ \t\n]+/, " "); print }'; }
check_page() { # PAGE HELP_TEXT_FILE...
  local page=$1
  shift
  local warnings
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  # Within 80 columns, as --help keeps them.
  local widest
  widest=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null | col -bx | LC_ALL=C.UTF-8 wc -L)
  [ "$widest" -le 80 ] || fail "$(basename "$page"): a line of $widest columns at MANWIDTH=80"
  LC_ALL=C.UTF-8 MANWIDTH=1000 man -E UTF-8 -l "$page" 2>/dev/null | col -bx | tr -s ' \t\n' ' ' >"$work/rendered"
  local text p
  for text in "$@"; do
    # The summary line is the page's NOMBRE, the usage its SINOPSIS.
    while IFS= read -r p; do
      case $p in "Uso: "* | "kamo: "* | "kamo-datos: "*) continue ;; esac
      grep -qF -- "$p" "$work/rendered" || fail "$(basename "$page") lacks: $p"
    done < <(paragraphs <"$text")
  done
}
env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/kamo" --help >"$work/kamo-help"
check_page "$root/usr/share/man/man1/kamo.1.gz" "$work/kamo-help"
verbs=$(awk '/^Verbos:/ { on = 1; next } on && /^$/ { exit } on { print $1 }' "$work/datos-help")
[ -n "$verbs" ] || fail "kamo-datos --help lists no verbs"
helps=("$work/datos-help")
for verb in $verbs; do
  "$root/usr/bin/kamo-datos" "$verb" --help >"$work/help-$verb"
  helps+=("$work/help-$verb")
done
check_page "$root/usr/share/man/man1/kamo-datos.1.gz" "${helps[@]}"
# The sections a manual page is read for.
has_sections() { # PAGE SECTION...
  local page=$1
  shift
  local titles section
  titles=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null | col -bx | grep -E '^[[:upper:]ÁÉÍÓÚÑ ]+$')
  for section in "$@"; do
    grep -qx -- "$section" <<<"$titles" || fail "$(basename "$page") lacks the section $section"
  done
}
has_sections "$root/usr/share/man/man1/kamo.1.gz" "SINOPSIS" "DESCRIPCIÓN" "EJEMPLOS" "ESTADO DE SALIDA" "ARCHIVOS" "ENTORNO"
has_sections "$root/usr/share/man/man1/kamo-datos.1.gz" "SINOPSIS" "DESCRIPCIÓN" "VERBOS" "ESTADO DE SALIDA" "ENTORNO" \
  "ARCHIVOS"

# --- lintian -----------------------------------------------------------------------------
if ! lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1; then
  cat "$work/lintian"
  fail "lintian reports errors"
elif [ -s "$work/lintian" ]; then
  echo "lintian:"
  cat "$work/lintian"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "kamo_${version}_amd64.deb: every check passed"

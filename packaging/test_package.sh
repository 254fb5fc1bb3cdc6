#!/usr/bin/env bash
# Builds the Debian package from a build folder with CPack, unpacks it into a
# temporary root and checks it as an installation would meet it.
#   test_package.sh BUILD_DIR VERSION APP_ID FONT_TABLE
# Exits 77 (skipped) when a packaging tool is missing.
set -euo pipefail
build=$1 version=$2 id=$3 font_table=$4

for tool in cpack dpkg-deb dpkg-query fc-scan dpkg-shlibdeps desktop-file-validate appstreamcli lintian man col gzip; do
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
# package the package depends on: one of the font files those packages hold
# is of that family. Only the packages of Depends are looked in, so another
# package with the same family (fonts-liberation beside fonts-liberation2, say)
# neither helps nor hinders.
families=$(sed -n 's/^{"[^"]*", *"\([^"]*\)"},$/\1/p' "$font_table")
[ -n "$families" ] || fail "no family read from $font_table"
# The package names of Depends, alternatives included, without versions.
depends_names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*//; s/[[:space:]]//g' | sed '/^$/d')
: >"$work/depends-fonts"
while IFS= read -r pkg; do
  # A package with no font file, or one not installed, adds nothing.
  { dpkg-query -L "$pkg" 2>/dev/null || true; } | { grep -Ei '\.(ttf|otf|ttc|pfb)$' || true; } |
    while IFS= read -r file; do
      [ ! -f "$file" ] || fc-scan --format "%{family}\t$pkg\n" "$file"
    done
done <<<"$depends_names" >>"$work/depends-fonts"
while IFS= read -r family; do
  # fc-scan lists a font's families separated by commas (its localised names).
  if ! awk -F'\t' -v f="$family" '{ n = split($1, names, ","); for (i = 1; i <= n; i++) if (names[i] == f) found = 1 }
                                   END { exit !found }' "$work/depends-fonts"; then
    fail "no package of Depends brings the font $family (is its package installed? scripts/setup installs it): $depends"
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
# --version: the version, then the licence.
version_says() { # PROGRAM_OUTPUT NAME
  [ "$(head -n 1 <<<"$1")" = "$2 $version" ] || fail "$2 --version: $1"
  grep -q "GPL versión 3 o posterior" <<<"$1" || fail "$2 --version names no licence: $1"
}
version_says "$("$root/usr/bin/kamo-datos" --version)" kamo-datos
# kamo prints its version without a display.
version_says "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/kamo" --version)" kamo
"$root/usr/bin/kamo-datos" --help >"$work/datos-help" || fail "kamo-datos --help exits non-zero"
grep -q '^Uso: kamo-datos VERBO' "$work/datos-help" || fail "kamo-datos --help has no usage line"

# --- the licence: GPL-3.0-or-later, in the copyright file and the metainfo -------------------
copyright=$root/usr/share/doc/kamo/copyright
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright" ||
  fail "the copyright file is not in the machine-readable format"
grep -qx 'License: GPL-3+' "$copyright" || fail "the copyright file names no GPL-3+ licence"
grep -q '/usr/share/common-licenses/GPL-3' "$copyright" || fail "the copyright file does not point to the GPL's text"

# --- desktop entry and metainfo ---------------------------------------------------------------
desktop=$root/usr/share/applications/$id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx 'Exec=kamo --menu' "$desktop" || fail "the desktop entry does not start kamo --menu"
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry names another icon"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/$id.metainfo.xml" || fail "metainfo release"
grep -q "<project_license>GPL-3.0-or-later</project_license>" "$root/usr/share/metainfo/$id.metainfo.xml" ||
  fail "metainfo project_license"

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
      p=${p#Opciones: }  # the list is the section OPCIONES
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
has_sections "$root/usr/share/man/man1/kamo.1.gz" "SINOPSIS" "DESCRIPCIÓN" "OPCIONES" "EJEMPLOS" "ESTADO DE SALIDA" \
  "ARCHIVOS" "ENTORNO" "LICENCIA"
has_sections "$root/usr/share/man/man1/kamo-datos.1.gz" "SINOPSIS" "DESCRIPCIÓN" "OPCIONES" "VERBOS" "ESTADO DE SALIDA" \
  "ENTORNO" "ARCHIVOS" "LICENCIA"
# The options indented as manual pages indent them: the name under the
# section's margin, its description further in.
for page in kamo kamo-datos; do
  LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$root/usr/share/man/man1/$page.1.gz" 2>/dev/null | col -bx |
    awk '/^OPCIONES$/ { on = 1; next } /^[^ ]/ { on = 0 } on' >"$work/options-$page"
  grep -Eq '^       --datos ORIGEN' "$work/options-$page" || fail "$page(1): OPCIONES does not indent --datos as a tag"
  grep -Eq '^ {14,}[^ -]' "$work/options-$page" || fail "$page(1): OPCIONES does not indent the descriptions"
done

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

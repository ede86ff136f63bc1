#!/bin/sh
# Makes the DOC and PPT samples of the compound-file extraction tests: an ODT and an ODP written
# by python3-odf, converted by a headless office suite from Debian packages (not installed by
# scripts/install-deps: it is large). The outputs are committed beside this script; the PPT is
# some 450 KB because the suite always stores a 512x288 preview bitmap of the first slide.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
office=$(command -v soffice || command -v libreoffice || true)
if [ -z "$office" ]; then
  echo "no headless office suite (soffice) installed" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/make_office_sources.py" "$work"
"$office" --headless -env:UserInstallation="file://$work/profile" --convert-to doc --outdir "$work" "$work/sample.odt"
"$office" --headless -env:UserInstallation="file://$work/profile" --convert-to ppt --outdir "$work" "$work/sample.odp"
cp "$work/sample.doc" "$work/sample.ppt" "$here/"

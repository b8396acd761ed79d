#!/usr/bin/env bash
# Makes the README's picture of a pin trace: korva_sim traces the first 4 ms of a run with a
# key typed at 0.2 ms and SW1 pressed at 0.7 ms, and PulseView, under a virtual X server, shows
# it with sigrok's UART decoder on both console lines. Needs Debian's pulseview, xvfb and
# imagemagick (for the picture only: tools/setup-debian.sh does not install them).
#
# Usage: tools/trace_screenshot.sh KORVA_SIM OUT.png
set -euo pipefail

if [ "$#" -ne 2 ]; then
  echo "usage: tools/trace_screenshot.sh KORVA_SIM OUT.png" >&2
  exit 2
fi
sim=$1
out=$2
for tool in pulseview xvfb-run import; do
  if ! command -v "$tool" >/dev/null; then
    echo "trace_screenshot: $tool not found (apt-get install pulseview xvfb imagemagick)" >&2
    exit 2
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$sim" --seconds 0.004 --type 0.0002=p --press 0.0007 --console /dev/null \
  --trace "$work/trace.vcd"

# PulseView's session setup: a UART decoder (115200 bit/s by default) on each console line,
# showing the bytes as text, at 1 us a pixel from the start.
decoder() {
  cat <<PVS
[decode_signal$1]
name=UART $2
enabled=true
decoders=1
channels=1
decoder0\\id=uart
decoder0\\visible=true
decoder0\\options=1
decoder0\\option0\\name=format
decoder0\\option0\\type=s
decoder0\\option0\\value=@ByteArray(ascii\\x00)
channel0\\name=rx
channel0\\initial_pin_state=2
channel0\\assigned_signal_name=$3

PVS
}
{
  printf '[General]\ndecode_signals=2\ngenerated_signals=0\nviews=1\nmeta_objs=0\n\n'
  decoder 0 RXD9 P1_10_RXD9
  decoder 1 TXD9 P1_09_TXD9
  printf '[view0]\nscale=1e-06\n'
} >"$work/trace.pvs"

cd "$work"
xvfb-run -a -s "-screen 0 1280x600x24" bash -c '
  pulseview -qwindowgeometry 1280x600+0+0 -c -I vcd -i trace.vcd -s trace.pvs >pulseview.log 2>&1 &
  sleep 6
  import -window root shot.png
  kill %1'
cd - >/dev/null
cp "$work/shot.png" "$out"
echo "trace_screenshot: $out"

#!/bin/sh
# The site's package in a fresh Debian 12 root, as a security reviewer tries
# it (by hand, as root; not part of the test suite: it downloads a Debian
# system). Usage:
#   tests/package/fresh-root/run.sh ROOT PACKAGE.deb BIN
# ROOT is made with debootstrap unless it exists; BIN is the build's bin/
# folder (TalmoSim and TalmoSign come from there, not from the package).
# Shows: guards of the group cannot change a program file or the update key;
# two guards in turn share the work log, the journal and the archive; an
# update signed with the site's key goes through the root service (run here
# by hand, as the path unit would: no systemd runs in the root); one signed
# with a key a guard wrote into Talmo.INI is refused, also when the guard
# puts it into the spool himself.
set -eu
ROOT=$1 DEB=$2 BIN=$3
HERE=$(cd "$(dirname "$0")" && pwd)
[ -d "$ROOT/etc" ] || debootstrap --variant=minbase bookworm "$ROOT" http://deb.debian.org/debian
mountpoint -q "$ROOT/proc" || mount --bind /proc "$ROOT/proc"
mountpoint -q "$ROOT/dev" || mount --bind /dev "$ROOT/dev"
cp "$DEB" "$ROOT/tmp/talmo.deb"
chroot "$ROOT" sh -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q /tmp/talmo.deb \
    xvfb at-spi2-core python3-pyatspi dbus dbus-x11 sqlite3 procps zip' >/dev/null
CHECK="$ROOT/usr/local/lib/talmo-check"
mkdir -p "$CHECK"
cp "$HERE"/guards.sh "$HERE"/update.sh "$HERE"/drive_renew.py "$HERE"/../../system/drive_windows.py "$BIN/TalmoSim" "$BIN/libnetserv.so" "$CHECK/"
# The publisher's key and a guard's own; an update of each.
rm -f "$CHECK"/*.key
"$BIN/TalmoSign" keygen "$CHECK/site.key" >"$CHECK/site.pub"
"$BIN/TalmoSign" keygen "$CHECK/guard.key" >"$CHECK/guard.pub"
work=$(mktemp -d)
mkdir -p "$work/good/help" "$work/evil/help"
echo "update 1 installed by the service" >"$work/good/help/update-marker.txt"
echo "guard was here" >"$work/evil/help/evil-marker.txt"
(cd "$work/good" && zip -qr "$CHECK/good.zip" help)
(cd "$work/evil" && zip -qr "$CHECK/evil.zip" help)
rm -rf "$work"
version=$(dpkg-deb -f "$DEB" Version | sed 's/~.*//')
"$BIN/TalmoSign" sign "$CHECK/site.key" "$CHECK/good.zip" "$version"
"$BIN/TalmoSign" sign "$CHECK/guard.key" "$CHECK/evil.zip" "$version"
rm -f "$CHECK"/*.key
install -d -m 0755 "$ROOT/etc/talmo"
cp "$CHECK/site.pub" "$ROOT/etc/talmo/update-key" && chmod 0644 "$ROOT/etc/talmo/update-key"

echo "== guards and the program files"
chroot "$ROOT" sh -c 'id guard1 >/dev/null 2>&1 || useradd -m -G talmo guard1
  for f in /opt/talmo/Talmo /opt/talmo/libnetserv.so /opt/talmo/talmo-site /etc/talmo/update-key; do
    su guard1 -s /bin/sh -c "echo x >> $f" 2>&1 | head -1; done
  su guard1 -s /bin/sh -c "touch /opt/talmo/new; mv /opt/talmo/Talmo /tmp/" 2>&1
  echo "writable by group or others:"; find /opt/talmo /etc/talmo -perm /022 ! -type l -ls'
echo "== two guards in turn"
chroot "$ROOT" /usr/local/lib/talmo-check/guards.sh 2>&1 | grep -v "XDG_RUNTIME\|propagateSize"
echo "== updates"
chroot "$ROOT" /usr/local/lib/talmo-check/update.sh 2>&1 | grep -v "XDG_RUNTIME\|propagateSize\|dbus-daemon\|SpiRegistry"

#!/bin/sh
# Inside the fresh Debian 12 root: a guard's RenewTalmo takes an update
# through the root service (run here by hand, as the path unit would: there
# is no systemd in this root); an update signed with a key a guard put into
# Talmo.INI is refused.
set -u
CHECK=/usr/local/lib/talmo-check
SITE=/var/lib/talmo
SRC=/srv/updates
mkdir -p $SRC; chmod 0755 $SRC
run_guard() { # $1 = label
  su guard1 -s /bin/sh -c "
    export DISPLAY=:55 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 XDG_RUNTIME_DIR=/tmp/guard1-rt; mkdir -p \$XDG_RUNTIME_DIR; chmod 700 \$XDG_RUNTIME_DIR
    eval \$(dbus-launch --sh-syntax)
    /usr/libexec/at-spi-bus-launcher --launch-immediately & sleep 1
    /opt/talmo/RenewTalmo >/tmp/renew-$1.out 2>&1 & r=\$!
    /usr/bin/python3 $CHECK/drive_renew.py 120
    kill \$r 2>/dev/null; kill \$DBUS_SESSION_BUS_PID 2>/dev/null; pkill -u guard1 at-spi 2>/dev/null; true" &
  g=$!
  # The path unit's part: the service once a request stands in the spool.
  for i in $(seq 120); do
    if ls /var/spool/talmo-update/incoming/*.request >/dev/null 2>&1; then
      echo "service: request seen: $(ls /var/spool/talmo-update/incoming/)"
      /opt/talmo/TalmoUpdateInstall; echo "service exit $?"; break
    fi
    sleep 1
  done
  wait $g
}
Xvfb :55 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 & X=$!
sleep 1
sqlite3 $SITE/verkas.db "update TALMO_Params set DoUpdate='2', NewVersionPass='$SRC/Talmo.zip'"
echo "== 1. signed with the site's key"
cp $CHECK/good.zip $SRC/Talmo.zip; cp $CHECK/good.zip.sig $SRC/Talmo.zip.sig
run_guard good
echo "installed marker: $(cat /opt/talmo/help/update-marker.txt 2>&1)"; ls -l /opt/talmo/help/update-marker.txt
echo "== 2. signed with a key the guard wrote into Talmo.INI"
printf '[Update]\r\nPublicKey=%s\r\n' "$(cat $CHECK/guard.pub)" >> $SITE/Talmo.INI
cp $CHECK/evil.zip $SRC/Talmo.zip; cp $CHECK/evil.zip.sig $SRC/Talmo.zip.sig
run_guard evil
echo "evil marker: $(cat /opt/talmo/help/evil-marker.txt 2>&1)"
echo "== 3. the guard drops the guard-signed pair into the spool himself"
id=manual$$
su guard1 -s /bin/sh -c "cp $CHECK/evil.zip /var/spool/talmo-update/incoming/$id.zip; cp $CHECK/evil.zip.sig /var/spool/talmo-update/incoming/$id.zip.sig; printf 'Talmo update request\n' > /var/spool/talmo-update/incoming/$id.request" 2>&1
/opt/talmo/TalmoUpdateInstall; echo "service exit $?"
cat /var/spool/talmo-update/result/$id* 2>&1; echo
echo "evil marker: $(cat /opt/talmo/help/evil-marker.txt 2>&1)"
echo "== spool and programs"
ls -la /var/spool/talmo-update /var/spool/talmo-update/*; find /opt/talmo -perm /022 -ls
kill $X

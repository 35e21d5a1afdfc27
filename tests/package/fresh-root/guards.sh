#!/bin/sh
# Run inside the fresh Debian 12 root after `apt install ./talmo_*.deb`.
# Two guards of the group in turn run the workstation on one SQLite site;
# both keep the work log, the journal and the archive working.
set -eu
SIM=/usr/local/lib/talmo-check/TalmoSim
SITE=/var/lib/talmo
export QT_QPA_PLATFORM=offscreen
id guard1 >/dev/null 2>&1 || useradd -m -G talmo guard1
id guard2 >/dev/null 2>&1 || useradd -m -G talmo guard2
id outsider >/dev/null 2>&1 || useradd -m outsider
rm -rf "$SITE"/* 
$SIM makedb --driver QSQLITE --database "$SITE/verkas.db" --force --server 127.0.0.1:7800 --workstation "$(hostname)" --cameras 7811 >/dev/null
chgrp talmo "$SITE/verkas.db"; chmod 0660 "$SITE/verkas.db"
printf '%s\r\n' '[LoginK]' 'Driver=QSQLITE' 'Database=verkas.db' '' '[Params]' 'Log=1' 'Events=7,8,9,10,11,12,13,14,25,29,32,166,167,168,169,129' >"$SITE/Talmo.INI"
chgrp talmo "$SITE/Talmo.INI"; chmod 0660 "$SITE/Talmo.INI"
rm -f /tmp/acs.in; mkfifo /tmp/acs.in
$SIM acs --listen 127.0.0.1:7800 --demo </tmp/acs.in >/tmp/acs.log 2>&1 &
acs=$!
exec 3>/tmp/acs.in
rows() { sqlite3 "$SITE/verkas.db" "select count(*) from TALMO_EVENT_ARC"; }
for g in guard1 guard2; do
  before=$(rows)
  su "$g" -s /bin/sh -c "cd /tmp && QT_QPA_PLATFORM=offscreen TMPDIR=/tmp/$g-tmp sh -c 'mkdir -p \$TMPDIR; exec /opt/talmo/Talmo'" >/tmp/$g.out 2>&1 &
  t=$!
  sleep 25
  pkill -TERM -x Talmo || true
  wait $t || true
  after=$(rows)
  echo "$g: archive rows $before -> $after"
  ls -l "$SITE/LOG/"
done
echo "log lines about the journal:"
iconv -f CP1251 -t UTF-8 "$SITE"/LOG/log_*.txt | grep -i "журнал\|journal\|ошибк" | head -10 || true
echo "starts/ends:"
iconv -f CP1251 -t UTF-8 "$SITE"/LOG/log_*.txt | grep -c "запуск АРМ" || true
echo '{"cmd":"quit"}' >&3; exec 3>&-; wait $acs || true
echo "outsider:"; su outsider -s /bin/sh -c "cat $SITE/Talmo.INI" 2>&1 | head -1
cat /tmp/guard1.out /tmp/guard2.out | head -20

#!/usr/bin/env bash
# Sourced after session_begin (scripts/lib/session.sh): starts an OpenSSH sshd on 127.0.0.1 for
# the SFTP tests and benchmarks, with its own config and host key, and a test user of this run
# only. Exports GLIMRA_TEST_SSH_*. The session's end stops the server and removes the user.
#
# The user can do nothing but SFTP (no shell, internal-sftp forced), only from 127.0.0.1, and
# exists only while the run does: its random password dies with it.

SSH_DIR="$WORK/sshd"
mkdir -p "$SSH_DIR" /run/sshd

# Users of runs that were killed outright (their work folder is gone) are removed; the shared
# user of older versions of this script is locked.
# The comment holds blanks: read whole lines, or a run would remove the users of runs going on.
while IFS=: read -r _name _ _ _ _comment _; do
    case "$_name:$_comment" in glimra-sftp-*:"glimra test run /"*) ;; *) continue ;; esac
    [ -d "${_comment#glimra test run }" ] || userdel --remove "$_name" >/dev/null 2>&1 || true
done < <(getent passwd)
if id glimra-sftp >/dev/null 2>&1; then
    usermod --lock --shell /usr/sbin/nologin glimra-sftp >/dev/null 2>&1 || true
fi

SSH_USER="glimra-sftp-$(head -c 4 /dev/urandom | od -An -tx1 | tr -d ' \n')"
# useradd refuses while another run holds the passwd lock; try again briefly.
for _ in $(seq 50); do
    useradd --create-home --shell /usr/sbin/nologin --comment "glimra test run $WORK" "$SSH_USER" \
        2>"$SSH_DIR/useradd.log" && break
    sleep 0.2
done
id "$SSH_USER" >/dev/null 2>&1 || { echo "could not create the test user" >&2; cat "$SSH_DIR/useradd.log" >&2; exit 1; }
session_on_end "userdel --remove $SSH_USER >/dev/null 2>&1"
SSH_HOME="$(getent passwd "$SSH_USER" | cut -d: -f6)"
SSH_PASSWORD="$(head -c 12 /dev/urandom | base64 | tr -d '/+=')"
echo "$SSH_USER:$SSH_PASSWORD" | chpasswd
ssh-keygen -q -t ed25519 -N '' -f "$SSH_DIR/host_ed25519"

SSH_PORT=2222
while (echo >"/dev/tcp/127.0.0.1/$SSH_PORT") 2>/dev/null; do SSH_PORT=$((SSH_PORT + 1)); done
cat > "$SSH_DIR/sshd_config" <<CONF
Port $SSH_PORT
ListenAddress 127.0.0.1
HostKey $SSH_DIR/host_ed25519
PidFile $SSH_DIR/sshd.pid
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
UsePAM no
PermitRootLogin no
AllowUsers $SSH_USER@127.0.0.1
ForceCommand internal-sftp
AllowTcpForwarding no
X11Forwarding no
PermitTunnel no
StrictModes no
MaxStartups 100
MaxSessions 100
Subsystem sftp internal-sftp
CONF
/usr/sbin/sshd -f "$SSH_DIR/sshd_config" -E "$SSH_DIR/sshd.log"
for _ in $(seq 100); do [ -s "$SSH_DIR/sshd.pid" ] && break; sleep 0.05; done
if [ ! -s "$SSH_DIR/sshd.pid" ]; then
    echo "sshd did not start" >&2; cat "$SSH_DIR/sshd.log" >&2; exit 1
fi
session_track "$(cat "$SSH_DIR/sshd.pid")"
export GLIMRA_TEST_SSH_PORT="$SSH_PORT" GLIMRA_TEST_SSH_USER="$SSH_USER"
export GLIMRA_TEST_SSH_PASSWORD="$SSH_PASSWORD" GLIMRA_TEST_SSH_HOME="$SSH_HOME"
export GLIMRA_TEST_SSH_HOST_KEY="$SSH_DIR/host_ed25519.pub"

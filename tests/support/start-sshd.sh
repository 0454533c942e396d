#!/usr/bin/env bash
# Sourced by run-tests.sh: starts an OpenSSH sshd on 127.0.0.1 for the SFTP tests, with its own
# config and host key, and a test user with a fresh password. Exports GLIMRA_TEST_SSH_*.
# Needs $WORK and the PIDS array of the caller; the caller's trap stops the server.

SSH_DIR="$WORK/sshd"
mkdir -p "$SSH_DIR" /run/sshd
SSH_USER=glimra-sftp
if ! id "$SSH_USER" >/dev/null 2>&1; then
    useradd --create-home --shell /bin/sh "$SSH_USER"
fi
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
AllowUsers $SSH_USER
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
PIDS+=("$(cat "$SSH_DIR/sshd.pid")")
export GLIMRA_TEST_SSH_PORT="$SSH_PORT" GLIMRA_TEST_SSH_USER="$SSH_USER"
export GLIMRA_TEST_SSH_PASSWORD="$SSH_PASSWORD" GLIMRA_TEST_SSH_HOME="$SSH_HOME"
export GLIMRA_TEST_SSH_HOST_KEY="$SSH_DIR/host_ed25519.pub"

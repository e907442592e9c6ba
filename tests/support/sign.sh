#!/usr/bin/env bash
# Signs a Windows program for the tests: sign.sh <in> <out> <signer name> <key folder>
# Gives <out> an Authenticode signature by a self-signed code-signing
# certificate whose subject is <signer name>, made once in <key folder>. The
# stand-in launchers carry it so that the launchers' signature check can
# accept them by a test signer's name. (Wine checks the file's digest and
# reads the signer but accepts a chain to any root; Windows would not.)
set -euo pipefail
in=$1 out=$2 name=$3 keys=$4
mkdir -p "$keys"
exec 9>"$keys/.lock"
flock 9  # the build may sign two programs at once
stem="$keys/$(printf '%s' "$name" | tr -c 'A-Za-z0-9' '_')"
if [ ! -f "$stem.pem" ]; then
  cat > "$stem.cnf" <<CNF
[req]
distinguished_name = dn
prompt = no
[dn]
CN = $name
[signer]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
CNF
  openssl req -x509 -newkey rsa:2048 -nodes -days 36500 -keyout "$stem.key" -out "$stem.pem.new" \
    -config "$stem.cnf" -extensions signer 2>/dev/null
  mv "$stem.pem.new" "$stem.pem"
fi
rm -f "$out.new"
osslsigncode sign -certs "$stem.pem" -key "$stem.key" -h sha256 -in "$in" -out "$out.new" >/dev/null
chmod 755 "$out.new"
mv "$out.new" "$out"

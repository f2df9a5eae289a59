#!/usr/bin/env bash
# The event's own certificate authority, made once on the database server, and
# the certificates it signs: the database server's (PostgreSQL's ssl_cert_file
# and ssl_key_file) and the organiser's page's on the laptop. Kiosks verify
# the server with ca.crt alone, so no public authority and no network are
# needed.
#
#   bash event_ca.sh [--dir DIR] [--new-ca | --reuse-ca] [--days N]
#                    --server NAME[,NAME...] [--page NAME[,NAME...]]
#
# As root, once PostgreSQL is installed (its key goes to the postgres user).
# NAME is a DNS name or an IP address, all of them in the certificate's
# subjectAltName; the first is its common name. Name the standby machine too
# in --server for one certificate that serves on both. DIR defaults to
# $TOVAQUILL_CA_DIR, else /etc/tovaquill-ca. An authority already there is
# never replaced unless --new-ca says so (every kiosk then needs the new
# ca.crt); --reuse-ca signs new certificates with it instead (a new or second
# server, a new laptop). --days: how long the certificates last (default 365).
set -euo pipefail

dir=${TOVAQUILL_CA_DIR:-/etc/tovaquill-ca}
ca_mode="make"
days=365
server=
page=

usage() {
    echo "usage: bash event_ca.sh [--dir DIR] [--new-ca | --reuse-ca] [--days N]" \
        "--server NAME[,NAME...] [--page NAME[,NAME...]]" >&2
    exit 2
}
fail() {
    echo "event_ca: $*" >&2
    exit 1
}

while [ "$#" -gt 0 ]; do
    case $1 in
    --dir) [ "$#" -ge 2 ] || usage; dir=$2; shift 2 ;;
    --server) [ "$#" -ge 2 ] || usage; server=$2; shift 2 ;;
    --page) [ "$#" -ge 2 ] || usage; page=$2; shift 2 ;;
    --days) [ "$#" -ge 2 ] || usage; days=$2; shift 2 ;;
    --new-ca) ca_mode=new; shift ;;
    --reuse-ca) ca_mode=reuse; shift ;;
    -h | --help) usage ;;
    *) echo "event_ca: unknown argument $1" >&2; usage ;;
    esac
done
[ -n "$server" ] || usage
[[ $days =~ ^[1-9][0-9]*$ ]] || fail "--days wants a number of days, not $days"
[ "$(id -u)" -eq 0 ] || fail "run it as root: the server's key belongs to the postgres user"
id postgres >/dev/null 2>&1 || fail "no postgres user: install postgresql first"
command -v openssl >/dev/null || fail "no openssl: apt-get install openssl"

# NAME,NAME... as a subjectAltName value; refuses anything that is neither a
# host name nor an address, which openssl would take as written.
alt_names() {
    local name out=()
    [[ -n $1 && $1 != ,* && $1 != *, && $1 != *,,* ]] || fail "an empty name in '$1'"
    IFS=, read -ra names <<<"$1"
    for name in "${names[@]}"; do
        if [[ $name =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ || $name =~ ^[0-9A-Fa-f:]*:[0-9A-Fa-f:.]*$ ]]; then
            out+=("IP:$name")
        elif [[ $name =~ ^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$ ]]; then
            out+=("DNS:$name")
        else
            fail "'$name' is neither a host name nor an IP address"
        fi
    done
    (IFS=,; echo "${out[*]}")
}
server_alt=$(alt_names "$server")
page_alt=
[ -z "$page" ] || page_alt=$(alt_names "$page")

if [ -e "$dir/ca.key" ] || [ -e "$dir/ca.crt" ]; then
    [ "$ca_mode" != make ] || fail "$dir already holds the event's authority; --reuse-ca signs" \
        "with it, --new-ca replaces it (then every kiosk needs the new ca.crt)"
elif [ "$ca_mode" = reuse ]; then
    fail "--reuse-ca: no authority in $dir (ca.crt and ca.key) to sign with"
fi

mkdir -p "$dir"
chmod 755 "$dir" # ca.crt and the certificates are public; each key is its owner's alone
umask 077
work=$(mktemp -d "$dir/.new.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ "$ca_mode" != reuse ]; then
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 \
        -keyout "$work/ca.key" -out "$work/ca.crt" -days 3650 -subj "/CN=TOVAQUILL event CA" \
        -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null ||
        fail "openssl could not make the authority"
    ca=$work
else
    ca=$dir
fi

# leaf NAME ALT-NAMES: NAME.key and NAME.crt, signed by the authority.
leaf() {
    local name=$1 alt=$2 cn
    cn=${alt%%,*}
    cn=${cn#*:}
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -sha256 \
        -keyout "$work/$name.key" -out "$work/$name.csr" -subj "/CN=$cn" 2>/dev/null ||
        fail "openssl could not make the key of $name.crt"
    cat >"$work/$name.ext" <<EOF
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=$alt
EOF
    openssl x509 -req -in "$work/$name.csr" -CA "$ca/ca.crt" -CAkey "$ca/ca.key" -sha256 \
        -set_serial "0x$(openssl rand -hex 16)" -days "$days" -extfile "$work/$name.ext" \
        -out "$work/$name.crt" 2>/dev/null || fail "openssl could not sign $name.crt"
    rm -f "$work/$name.csr" "$work/$name.ext"
}
leaf server "$server_alt"
[ -z "$page_alt" ] || leaf page "$page_alt"

chmod 644 "$work"/*.crt
chmod 600 "$work"/*.key
chown postgres:postgres "$work/server.key"
for f in "$work"/*; do
    mv -f "$f" "$dir/"
done

fingerprint=$(openssl x509 -in "$dir/ca.crt" -noout -fingerprint -sha256)
echo "The event's certificates are in $dir:"
echo "  ca.crt      the event's authority (${fingerprint#*=})"
echo "  ca.key      its key: keep a copy off this machine with the back-ups, give it to no one"
echo "  server.crt  this database server's, for ${server_alt//,/, } (key: server.key, postgres's)"
[ -z "$page_alt" ] ||
    echo "  page.crt    the organiser's page's, for ${page_alt//,/, } (key: page.key)"
if [ "$ca_mode" = new ] && [ -z "$page_alt" ] && [ -e "$dir/page.crt" ]; then
    echo "  page.crt    still the old authority's: make it again with --reuse-ca --page NAMES"
fi
echo "Copy to every kiosk: $dir/ca.crt"
if [ -n "$page_alt" ]; then
    echo "Copy to the organiser's laptop: $dir/ca.crt, $dir/page.crt, $dir/page.key"
else
    echo "Copy to the organiser's laptop: $dir/ca.crt"
fi

#!/bin/bash
# A road to the test servers that can die in silence: a network namespace of its own, joined to
# this one by a veth pair, with a TCP forwarder inside it for each Unix socket given.
#
#   dead_route.sh TARGET...
#
# A TARGET is a Unix socket, or tcp:HOST:PORT for a server on this side's own loopback (reached
# through a relay socket, since the namespace has a loopback of its own); a server that offers
# TLS only over TCP is then reached with TLS through the road.
#
# Prints "ready ADDRESS PORT..." (one port per target, in order) once the road works, then takes
# commands on standard input, answering each with "ok" or "failed":
#   cut   every packet between the two ends is dropped from now on, with no reset and no ICMP
#   mend  the road carries packets again
#   cut-in SECONDS  answers at once and cuts the road that many seconds later
# At the end of its input (the test closed it, or died) it removes everything it made.
set -u

if [ "$(id -u)" -ne 0 ]; then echo "skip: making a network namespace needs root"; exit 0; fi
for tool in ip socat; do
    command -v "$tool" >/dev/null || { echo "skip: $tool is not installed"; exit 0; }
done

ns="grellnor-route-$$"
outer="gnr$$a"
inner="gnr$$b"
forwarders=()
relays=$(mktemp -d /tmp/grellnor-route.XXXXXX) || exit 1

teardown() {
    local pid
    # Each forwarder leads a process group of its own, with a child for every connection it
    # carries; those outlive their parent when only it is stopped.
    for pid in "${forwarders[@]}"; do kill -- "-$pid" 2>/dev/null; done
    wait 2>/dev/null
    ip link del "$outer" 2>/dev/null
    ip netns del "$ns" 2>/dev/null
    rm -rf "$relays"
}
trap teardown EXIT
trap 'exit 1' INT TERM HUP

# A /30 of 10.213.0.0/16 that no interface here uses yet, so parallel runs do not collide.
subnet=""
for third in $(shuf -i 0-255); do
    if ! ip -4 -o addr show | grep -q " 10\.213\.$third\."; then subnet="10.213.$third"; break; fi
done
[ -n "$subnet" ] || { echo "skip: no free 10.213.x.0/30 subnet"; exit 0; }
near="$subnet.1"
far="$subnet.2"
bogus_mac="02:00:00:00:00:99"

if ! { ip netns add "$ns" &&
       ip link add "$outer" type veth peer name "$inner" &&
       ip link set "$inner" netns "$ns" &&
       ip addr add "$near/30" dev "$outer" && ip link set "$outer" up &&
       ip netns exec "$ns" ip addr add "$far/30" dev "$inner" &&
       ip netns exec "$ns" ip link set "$inner" up &&
       ip netns exec "$ns" ip link set lo up; } >/dev/null 2>&1; then
    echo "skip: a network namespace cannot be made here"
    exit 0
fi

ports=()
port=47300
for target in "$@"; do
    port=$((port + 1))
    socket=$target
    if [[ $target == tcp:* ]]; then
        socket="$relays/$port.sock"
        setsid socat "UNIX-LISTEN:$socket,fork" "TCP:${target#tcp:}" </dev/null &
        forwarders+=($!)
        tries=0
        until [ -S "$socket" ]; do
            tries=$((tries + 1))
            [ "$tries" -lt 100 ] || { echo "failed: the relay for $target did not start"; exit 1; }
            sleep 0.05
        done
    fi
    setsid ip netns exec "$ns" socat "TCP-LISTEN:$port,bind=$far,reuseaddr,fork" "UNIX-CONNECT:$socket" </dev/null &
    forwarders+=($!)
    ports+=("$port")
done
for port in "${ports[@]}"; do
    tries=0
    until ip netns exec "$ns" ss -ltn 2>/dev/null | grep -q "$far:$port "; do
        tries=$((tries + 1))
        [ "$tries" -lt 100 ] || { echo "failed: the forwarder on port $port did not start"; exit 1; }
        sleep 0.05
    done
done
echo "ready $far ${ports[*]}"

# A neighbour entry that names a MAC address nobody has sends every packet into the void.
cut() {
    ip neigh replace "$far" lladdr "$bogus_mac" dev "$outer" nud permanent &&
        ip netns exec "$ns" ip neigh replace "$near" lladdr "$bogus_mac" dev "$inner" nud permanent
}

while read -r command seconds; do
    case "$command" in
        cut) cut && echo ok || echo failed ;;
        cut-in)
            (sleep "$seconds" && cut) </dev/null >/dev/null 2>&1 &
            echo ok ;;
        mend)
            ip neigh del "$far" dev "$outer" 2>/dev/null
            ip netns exec "$ns" ip neigh del "$near" dev "$inner" 2>/dev/null
            echo ok ;;
        *) echo failed ;;
    esac
done

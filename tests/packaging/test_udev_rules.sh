#!/bin/sh
# The udev rules of the package: every line a valid rule (known keys, match operators on
# match keys, assignments on assignment keys, quoted values), every GOTO with its LABEL,
# numbered before 73-seat-late.rules so that the uaccess tag takes effect. Where udevadm
# can check rules itself (systemd 253 and later), it does too.
#   test_udev_rules.sh RULES-FILE
set -u
rules="$1"
status=0
fail() {
    echo "test_udev_rules: $*" >&2
    status=1
}

number="$(basename "$rules" | sed -n 's/^\([0-9][0-9]\)-.*\.rules$/\1/p')"
if [ -z "$number" ]; then
    fail "$(basename "$rules"): not named NN-name.rules"
elif [ "$number" -ge 73 ]; then
    fail "$(basename "$rules"): numbered $number, the uaccess tag needs a number below 73"
fi

item='[A-Z]+(\{[^}"]+\})?(==|!=|=|\+=|-=|:=)"[^"]*"'
lineno=0
while IFS= read -r line || [ -n "$line" ]; do
    lineno=$((lineno + 1))
    case "$line" in
    '' | '#'*) continue ;;
    esac
    if ! printf '%s\n' "$line" | grep -Eq "^$item(, *$item)*\$"; then
        fail "line $lineno is no rule: $line"
        continue
    fi
    printf '%s\n' "$line" | grep -Eo "$item" | while IFS= read -r part; do
        key="$(printf '%s' "$part" | sed -E 's/^([A-Z]+).*/\1/')"
        op="$(printf '%s' "$part" | sed -E 's/^[A-Z]+(\{[^}"]+\})?(==|!=|=|\+=|-=|:=).*/\2/')"
        case "$key" in
        ACTION | SUBSYSTEM | SUBSYSTEMS | KERNEL | KERNELS | ATTRS | DRIVERS | DEVPATH)
            [ "$op" = "==" ] || [ "$op" = "!=" ] ||
                { echo "test_udev_rules: line $lineno: $key takes == or !=, not $op" >&2; exit 1; } ;;
        TAG | IMPORT | GOTO | LABEL | MODE | GROUP | OWNER)
            [ "$op" != "==" ] && [ "$op" != "!=" ] ||
                { echo "test_udev_rules: line $lineno: $key is assigned, not matched" >&2; exit 1; } ;;
        ATTR | ENV) ;;
        *) echo "test_udev_rules: line $lineno: unknown key $key" >&2; exit 1 ;;
        esac
    done || status=1
done <"$rules"

for target in $(sed -n 's/.*GOTO="\([^"]*\)".*/\1/p' "$rules"); do
    grep -q "LABEL=\"$target\"" "$rules" || fail "GOTO=\"$target\" has no LABEL"
done
grep -q 'TAG+="uaccess"' "$rules" || fail "no rule gives the uaccess tag"

if udevadm verify --help >/dev/null 2>&1; then
    udevadm verify --resolve-names=never "$rules" || fail "udevadm verify found faults"
fi
exit $status

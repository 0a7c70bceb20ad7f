# Shared by the benches that keep one line per insertion in $RESULTS:
# "KEY KIND figure…" (KEY a build or a history size).

# The min or median ("min" / "median") of one column of the lines of one
# key and kind.
figure() {
    local how=$1 key=$2 kind=$3 column=$4
    awk -v n="$key" -v k="$kind" -v c="$column" '$1 == n && $2 == k { print $c }' "$RESULTS" | sort -g |
        awk -v how="$how" '{ v[NR] = $1 } END { print (how == "min") ? v[1] : v[int((NR + 1) / 2)] }'
}

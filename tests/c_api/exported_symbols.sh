#!/usr/bin/env bash
# The shared library exports exactly the C interface of the public headers:
# every function and extern variable declared in include/quem/*.h is a
# defined dynamic symbol of libquem.so, and libquem.so defines no other
# (C++ names included).      exported_symbols.sh LIBQUEM_SO INCLUDE_QUEM_DIR
set -euo pipefail
lib=$1; headers=$2
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT

nm -D --defined-only "$lib" | awk 'NF == 3 { print $3 }' | sed 's/@.*//' | sort -u >"$work/exported"
[ -s "$work/exported" ] || { echo "no dynamic symbols read from $lib"; exit 1; }

# Declarations at file scope: comments, preprocessor lines and brace bodies
# (records, enumerations) removed; then per statement a function is the first
# identifier before '(' that is not a macro, and an extern variable is the
# name in "(*name)" or the last identifier before any '[' or '='.
cat "$headers"/*.h | perl -0777 -ne '
  my %macro = map { $_ => 1 } qw(sizeof offsetof alignof _Alignof __attribute__ __typeof__ _Pragma _Static_assert static_assert);
  $macro{$1} = 1 while /^\s*#\s*define\s+(\w+)/mg;
  s{/\*.*?\*/}{ }gs; s{//[^\n]*}{}g;
  s{^\s*#(?:[^\n]*\\\n)*[^\n]*}{}mg;
  1 while s/\{[^{}]*\}/;/g;
  for my $st (split /;/) {
    $st =~ s/\b(QUEM_BEGIN_DECLS|QUEM_END_DECLS|QUEM_API)\b//g;
    $st =~ s/\s+/ /g; $st =~ s/^ //;
    next if $st eq "" or $st =~ /^typedef\b/ or $st =~ /\bstatic\b/;
    if ($st =~ /\bextern\b/) {
      if ($st =~ /\(\s*\*\s*(\w+)\s*\)/) { print "$1\n"; next; }
      (my $v = $st) =~ s/[\[=].*//;
      print "$1\n" if $v =~ /(\w+)\s*$/;
      next;
    }
    while ($st =~ /(\w+)\s*\(/g) {
      next if $macro{$1};
      print "$1\n"; last;
    }
  }' | sort -u >"$work/declared"
[ -s "$work/declared" ] || { echo "no declarations read from $headers"; exit 1; }

status=0
if extra=$(comm -23 "$work/exported" "$work/declared") && [ -n "$extra" ]; then
  echo "exported by $(basename "$lib") but not declared in the public headers:"
  echo "$extra" | sed 's/^/  /'
  status=1
fi
if missing=$(comm -13 "$work/exported" "$work/declared") && [ -n "$missing" ]; then
  echo "declared in the public headers but not exported by $(basename "$lib"):"
  echo "$missing" | sed 's/^/  /'
  status=1
fi
[ $status -eq 0 ] && echo "$(wc -l <"$work/declared") public names, all exported, nothing else"
exit $status

#!/usr/bin/env bash
# CheckLayersTest.sh <check-layers>: runs the layer check on small trees made
# here: a tree whose includes all point down passes; each planted upward or
# sideways include, and a file in no layer, fails with its file:line and the
# include named.
set -u
check=${1:?path of scripts/check-layers}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A tree that follows the layers: Core, a device over Core and Resource,
# the runtime over both, the client over the runtime, the host on top.
make_tree() {
  rm -rf "$tmp/src"
  mkdir -p "$tmp/src/EngineCore/LowLevel/Core" "$tmp/src/EngineCore/LowLevel/Resource" \
           "$tmp/src/EngineCore/LowLevel/Graphics" "$tmp/src/EngineCore/LowLevel/Sound" \
           "$tmp/src/EngineCore/Kernel" "$tmp/src/EngineCore/HighLevel/Game" \
           "$tmp/src/ClientCore/Engine" "$tmp/src/Host" "$tmp/src/Platform"
  printf '#pragma once\n#include <cstdint>\n' > "$tmp/src/EngineCore/LowLevel/Core/Types.h"
  printf '#include "EngineCore/LowLevel/Core/Types.h"\n' > "$tmp/src/EngineCore/LowLevel/Core/String.cpp"
  printf '#include "EngineCore/LowLevel/Core/Types.h"\n' > "$tmp/src/EngineCore/LowLevel/Resource/Resource.h"
  printf '#include "EngineCore/LowLevel/Resource/Resource.h"\n' > "$tmp/src/EngineCore/LowLevel/Graphics/GFXTexture.h"
  printf '#include "EngineCore/LowLevel/Core/Types.h"\n' > "$tmp/src/EngineCore/LowLevel/Sound/SNDDevice.h"
  printf '#include "EngineCore/HighLevel/Game/Game.h"\n#include "EngineCore/LowLevel/Graphics/GFXTexture.h"\n' \
    > "$tmp/src/EngineCore/Kernel/Kernel.cpp"
  printf '#include "EngineCore/Kernel/Kernel.h"\n' > "$tmp/src/EngineCore/HighLevel/Game/Game.h"
  printf '#pragma once\n' > "$tmp/src/EngineCore/Kernel/Kernel.h"
  printf '#include "EngineCore/Kernel/Kernel.h"\n' > "$tmp/src/ClientCore/Engine/ClientEngine.h"
  printf '#include "ClientCore/Engine/ClientEngine.h"\n#include "Platform/PDL.h"\n' > "$tmp/src/Host/QovClient.cpp"
  printf '#include "EngineCore/LowLevel/Core/Types.h"\n' > "$tmp/src/Platform/PDL.h"
}

# expect_failure <file to append to> <line to plant> <text the output must hold>...
expect_failure() {
  local file=$1 line=$2
  shift 2
  make_tree
  mkdir -p "$(dirname "$tmp/src/$file")"
  printf '%s\n' "$line" >> "$tmp/src/$file"
  local out
  if out=$("$check" "$tmp/src" 2>&1); then
    fail "$file: '$line' was accepted"
    return
  fi
  for text in "$@"; do
    grep -qF -- "$text" <<<"$out" || fail "$file: output lacks '$text': $out"
  done
}

make_tree
out=$("$check" "$tmp/src" 2>&1) || fail "a tree that follows the layers was refused: $out"

# Core reaching the platform: the include and its line are named.
expect_failure EngineCore/LowLevel/Core/String.cpp '#include "Platform/PDL.h"' \
  'EngineCore/LowLevel/Core/String.cpp:2: #include "Platform/PDL.h"' upward
# A device reaching the kernel.
expect_failure EngineCore/LowLevel/Graphics/GFXTexture.h '#include "EngineCore/Kernel/Kernel.h"' \
  'EngineCore/LowLevel/Graphics/GFXTexture.h:2: #include "EngineCore/Kernel/Kernel.h"'
# The resource layer reaching the game runtime.
expect_failure EngineCore/LowLevel/Resource/Resource.h '#include "EngineCore/HighLevel/Game/Game.h"' \
  'Resource.h:2: #include "EngineCore/HighLevel/Game/Game.h"'
# Two devices side by side.
expect_failure EngineCore/LowLevel/Sound/SNDDevice.h '#include "EngineCore/LowLevel/Graphics/GFXTexture.h"' \
  'SNDDevice.h:2: #include "EngineCore/LowLevel/Graphics/GFXTexture.h"' sideways
# The client shell reaching into the host.
expect_failure ClientCore/Engine/ClientEngine.h '  #  include "Host/QovClient.h"' 'ClientEngine.h:2:' '"Host/QovClient.h"'
# A file in a folder no layer names.
expect_failure EngineCore/Elsewhere/Thing.h '#pragma once' 'EngineCore/Elsewhere/Thing.h' 'in no unit'

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "check-layers: all cases behave"

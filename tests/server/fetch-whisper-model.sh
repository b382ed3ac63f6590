#!/bin/bash
# ctest fixture: fetches a Whisper model folder from the model hub once into
# the cache, checking every file against the size and hash the hub lists
# for it, and prints the folder. The speech engine's tests convert it.
#
#   fetch-whisper-model.sh openai/whisper-tiny
#
# Files: under ${TAVARO_CACHE:-~/.cache/tavaro}/models/<repo>/. The hub:
# ${HF_ENDPOINT:-https://huggingface.co}.
set -euo pipefail

repo=${1:?usage: fetch-whisper-model.sh owner/name}
hub=${HF_ENDPOINT:-https://huggingface.co}
dest=${TAVARO_CACHE:-$HOME/.cache/tavaro}/models/$repo
files=(config.json generation_config.json preprocessor_config.json vocab.json added_tokens.json
  model.safetensors)
mkdir -p "$dest"

listing=$(curl -fsS --retry 3 "$hub/api/models/$repo/tree/main") || {
  echo "cannot list $repo on $hub" >&2
  exit 1
}

# Prints "size sha256-or-empty git-blob-sha1" for one file of the listing.
describe() {
  python3 -c '
import json, sys
for entry in json.loads(sys.stdin.read()):
    if entry.get("path") == sys.argv[1]:
        lfs = entry.get("lfs") or {}
        print(entry["size"], lfs.get("oid", "-"), entry.get("oid", "-"))
        break
else:
    sys.exit("the hub does not list " + sys.argv[1])
' "$1" <<<"$listing"
}

# An LFS file is named by its sha256, a small one by git's blob hash.
matches() {
  local path=$1 size=$2 sha256=$3 blob=$4
  [[ -f $path ]] || return 1
  [[ $(stat -c %s "$path") == "$size" ]] || return 1
  if [[ $sha256 != - ]]; then
    [[ $(sha256sum "$path" | cut -d' ' -f1) == "$sha256" ]]
  else
    [[ $( (printf 'blob %s\0' "$size"; cat "$path") | sha1sum | cut -d' ' -f1) == "$blob" ]]
  fi
}

for file in "${files[@]}"; do
  read -r size sha256 blob < <(describe "$file")
  target=$dest/$file
  # A stamp records that the file was checked, so later runs skip hashing
  # 150 MB unless the file changed since.
  stamp=$target.verified
  if [[ -f $stamp && $(cat "$stamp") == "$size $sha256 $blob $(stat -c %Y "$target" 2>/dev/null)" ]]; then
    continue
  fi
  if ! matches "$target" "$size" "$sha256" "$blob"; then
    curl -fsSL --retry 3 -o "$target.part" "$hub/$repo/resolve/main/$file" || {
      echo "downloading $file of $repo failed" >&2
      exit 1
    }
    if ! matches "$target.part" "$size" "$sha256" "$blob"; then
      echo "$file of $repo does not match the hub's size or hash" >&2
      rm -f "$target.part"
      exit 1
    fi
    mv "$target.part" "$target"
  fi
  echo "$size $sha256 $blob $(stat -c %Y "$target")" >"$stamp"
done
echo "$dest"

#!/usr/bin/env python3
"""Writes a C++ source that carries files as byte arrays in the executable's read-only data.

Usage: embed_bytes.py OUTPUT.cpp NAME=FILE [NAME=FILE ...]
Each NAME becomes `qb::graphics::assets::NAME` (unsigned char array) and `NAME_size`.
The bytes are written as string literals, which the compiler takes in far faster than a list of
numbers.
"""
import sys
from pathlib import Path

SAFE = set(range(0x20, 0x7F)) - {ord('"'), ord('\\'), ord('?')}


def literal_lines(data: bytes, width: int = 96):
    for start in range(0, len(data), width):
        chunk = data[start:start + width]
        yield '"' + ''.join(chr(b) if b in SAFE else '\\%03o' % b for b in chunk) + '"'


def main() -> int:
    out = Path(sys.argv[1])
    parts = [
        '// Generated at build time from apps/launcher/assets; do not edit.',
        '#include <cstddef>',
        '',
        'namespace qb::graphics::assets {',
    ]
    for spec in sys.argv[2:]:
        name, path = spec.split('=', 1)
        data = Path(path).read_bytes()
        parts.append(f'extern const unsigned char {name}[];')
        parts.append(f'extern const std::size_t {name}_size;')
        parts.append(f'alignas(16) const unsigned char {name}[{len(data) + 1}] =')
        parts.extend(list(literal_lines(data)) or ['""'])
        parts.append(';')
        parts.append(f'const std::size_t {name}_size = {len(data)};')
        parts.append('')
    parts.append('}  // namespace qb::graphics::assets')
    out.parent.mkdir(parents=True, exist_ok=True)
    tmp = out.with_suffix('.tmp')
    tmp.write_text('\n'.join(parts) + '\n')
    tmp.replace(out)
    return 0


if __name__ == '__main__':
    sys.exit(main())

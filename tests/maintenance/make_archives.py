#!/usr/bin/env python3
# Makes the release archives the maintenance tests read: python3 make_archives.py FOLDER
#
# ZIP archives come from the zip tool and from zipfile; a few are laid out byte by byte where
# neither can make them (a central directory in another order than the data, a zstd entry).
# Tar archives come from tarfile. The program inside is PROGRAM: the head of a 64-bit ELF file
# for x86-64 (the tests' machine) and a marker.
import io
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import warnings
import zipfile
import zlib

# A second entry of the same name is the point of one archive.
warnings.filterwarnings('ignore', 'Duplicate name')
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
machine = 183 if os.uname().machine in ('aarch64', 'arm64') else 62
PROGRAM = b'\x7fELF\x02\x01\x01' + b'\0' * 9 + struct.pack('<HH', 3, machine) + b'\0' * 44 + b'new tavrel'
open(os.path.join(out, 'program.bin'), 'wb').write(PROGRAM)


def path(name):
    return os.path.join(out, name)


def with_zip_tool(archive, files, options=()):
    """Runs the zip tool in a scratch folder holding `files` (name -> bytes), in that order."""
    scratch = path('scratch-' + archive)
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    for name, data in files:
        os.makedirs(os.path.dirname(os.path.join(scratch, name)) or scratch, exist_ok=True)
        open(os.path.join(scratch, name), 'wb').write(data)
    subprocess.run(['zip', '-q', '-X', *options, os.path.abspath(path(archive)),
                    *[name for name, _ in files]], cwd=scratch, check=True)
    shutil.rmtree(scratch)


def raw_zip(archive, entries, directory_order, method=0, compress=None):
    """A ZIP archive written by hand: local records in `entries` order, the central directory in
    `directory_order` (indices)."""
    body = b''
    records = []
    for name, data in entries:
        stored = compress(data) if compress else data
        crc = zlib.crc32(data)
        local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 63, 0, method, 0, 0, crc, len(stored),
                            len(data), len(name), 0) + name
        records.append(struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 63, 63, 0, method, 0, 0, crc,
                                   len(stored), len(data), len(name), 0, 0, 0, 0,
                                   0o100755 << 16, len(body)) + name)
        body += local + stored
    directory = b''.join(records[i] for i in directory_order)
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(directory),
                      len(body), 0)
    open(path(archive), 'wb').write(body + directory + end)


# --- ZIP -------------------------------------------------------------------------------------
with_zip_tool('readme_then_exe.zip', [('README.md', b'# read me\n'), ('tavrel.exe', PROGRAM)])
with_zip_tool('in_folder.zip', [('bin/tavrel.exe', PROGRAM)])
with_zip_tool('bzip2.zip', [('tavrel', PROGRAM)], ['-Z', 'bzip2'])
# The first entry encrypted, the program after it in the clear.
with_zip_tool('encrypted_first.zip', [('secret.txt', b'secret\n')], ['-P', 'password'])
with_zip_tool('encrypted_first.zip', [('tavrel.exe', PROGRAM)])

with zipfile.ZipFile(path('lzma.zip'), 'w') as z:
    z.writestr(zipfile.ZipInfo('notes.txt'), b'notes ' * 100, compress_type=zipfile.ZIP_LZMA)
    z.writestr('tavrel', PROGRAM, compress_type=zipfile.ZIP_LZMA)
with zipfile.ZipFile(path('zip64.zip'), 'w', allowZip64=True) as z:
    with z.open('tavrel', 'w', force_zip64=True) as f:
        f.write(PROGRAM)
with zipfile.ZipFile(path('leaves_folder.zip'), 'w') as z:
    z.writestr('tavrel', PROGRAM)
    z.writestr('../outside.txt', b'x')
with zipfile.ZipFile(path('absolute.zip'), 'w') as z:
    z.writestr(zipfile.ZipInfo('/etc/tavrel-test'), b'x')
    z.writestr('tavrel', PROGRAM)
with zipfile.ZipFile(path('twice.zip'), 'w') as z:
    z.writestr('tavrel', PROGRAM)
    with_duplicate = zipfile.ZipInfo('tavrel')
    z.writestr(with_duplicate, b'\x7fELF other')
with zipfile.ZipFile(path('large.zip'), 'w', compression=zipfile.ZIP_DEFLATED) as z:
    z.writestr('tavrel', PROGRAM + b'\0' * (2 << 20))
# One stored data byte changed after the CRC-32 was written.
with zipfile.ZipFile(path('bad_crc.zip'), 'w') as z:
    z.writestr('tavrel', PROGRAM)
data = bytearray(open(path('bad_crc.zip'), 'rb').read())
data[data.find(b'new tavrel')] ^= 0x20
open(path('bad_crc.zip'), 'wb').write(bytes(data))

# Both names, the directory listing tavrel.exe first while its data comes second.
raw_zip('directory_order.zip', [(b'tavrel', PROGRAM + b' (tavrel)'),
                                (b'tavrel.exe', PROGRAM + b' (tavrel.exe)')], [1, 0])
raw_zip('zstd.zip', [(b'tavrel', PROGRAM)], [0], method=93,
        compress=lambda d: subprocess.run(['zstd', '-q', '-c'], input=d, capture_output=True,
                                          check=True).stdout)


# --- tar -------------------------------------------------------------------------------------
def tar(archive, members, mode='w:gz', format=tarfile.PAX_FORMAT):
    with tarfile.open(path(archive), mode, format=format) as t:
        for name, kind, data in members:
            info = tarfile.TarInfo(name)
            if kind == 'dir':
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                t.addfile(info)
            elif kind == 'link':
                info.type = tarfile.SYMTYPE
                info.linkname = data
                t.addfile(info)
            else:
                info.size = len(data)
                info.mode = 0o755
                t.addfile(info, io.BytesIO(data))


tar('dist.tar.gz', [('dist', 'dir', None), ('dist/README.md', 'file', b'read me'),
                    ('dist/tavrel', 'file', PROGRAM)])
tar('only_exe.tar.gz', [('tavrel.exe', 'file', PROGRAM)])
tar('uncompressed.tar', [('tavrel', 'file', PROGRAM)], mode='w')
tar('leaves_folder.tar.gz', [('../tavrel', 'file', PROGRAM)])
tar('link_first.tar.gz', [('tavrel', 'link', '/bin/sh'), ('bin/tavrel', 'file', PROGRAM)])
long_folder = '/'.join(['a-rather-long-folder-name'] * 6)
tar('long_gnu.tar.gz', [(long_folder + '/tavrel', 'file', PROGRAM)], format=tarfile.GNU_FORMAT)
tar('long_pax.tar.gz', [(long_folder + '/tavrel', 'file', PROGRAM)], format=tarfile.PAX_FORMAT)
tar('large.tar.gz', [('tavrel', 'file', PROGRAM + b'\0' * (2 << 20))])
open(path('not_an_archive.bin'), 'wb').write(b'these bytes are no archive at all\n' * 4)

#!/usr/bin/env python3
"""Builds update bundles for the simulated device and the update server's directory document.

A bundle is a gzip-compressed tar holding "update.json" (the manifest) and the files it names:
the updater stage image ("stage.bin", which the board model's update stage recognises by its first
bytes "QBXSTAGE"), the main firmware image ("firmware.dfu", whose first line "QBXFW <version>" is
what the stage records in the board's flash) and, when given, a plain tar of card resources
("resources.tar", unpacked over /ext by the stage) and, when given, the co-processor's application
image ("sil_fw.rps", manifest key "updater_sil_fw") and network image ("sil_radio_fw.rps",
"updater_sil_radio_fw"), copied from the files named; the firmware sends them through the
co-processor's boot loader after the update's reset.

  update_bundle_tool.py bundle --version 1.2.0 --out DIR [--target 22] [--resources FOLDER]
                               [--resources-prefix PATH] [--image-size BYTES] [--security-flags N]
                               [--sil-fw FILE] [--sil-radio-fw FILE] [--plain | --unpacked]
  update_bundle_tool.py directory --out FILE --channel release --entry VERSION URL SHA256 [...]
                                  [--target 22] [--type update_tgz]

"bundle" writes DIR/bundle.tar.gz (or DIR/bundle.tar with --plain) and prints its SHA-256; with
--unpacked it writes the bundle's files into DIR as the updater would unpack them (the recovery
bundle of a new card's "/bkp/recovery/" is made so at build time) and prints the manifest's path.
--resources-prefix puts the resources below PATH of "/ext" (for example "apps_assets").
Test support: nothing of it runs on the device.
"""
import argparse
import hashlib
import io
import json
import os
import sys
import tarfile
import zlib

STAGE_MAGIC = b"QBXSTAGE"
FIRMWARE_MAGIC = b"QBXFW "


def add_bytes(tar, name, data):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    info.mode = 0o644
    tar.addfile(info, io.BytesIO(data))


def resources_tar(folder, prefix=""):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(root, name)
                rel = os.path.relpath(path, folder)
                if prefix:
                    rel = prefix.strip("/") + "/" + rel
                with open(path, "rb") as f:
                    add_bytes(tar, rel, f.read())
    return out.getvalue()


def build_bundle(args):
    stage = STAGE_MAGIC + b"\0" * 56 + args.version.encode()
    firmware = FIRMWARE_MAGIC + args.version.encode() + b"\n"
    if args.image_size > len(firmware):
        # Deterministic filler that does not compress: a chain of digests
        need = args.image_size - len(firmware)
        blocks = []
        digest = args.version.encode()
        for _ in range(need // 32 + 1):
            digest = hashlib.sha256(digest).digest()
            blocks.append(digest)
        firmware += b"".join(blocks)[:need]
    manifest = {
        "version": 1,
        "target": args.target,
        "updater_stage": "stage.bin",
        "updater_stage_crc32": zlib.crc32(stage) & 0xFFFFFFFF,
        "updater_dfu": "firmware.dfu",
        "update_name": "Quilbex " + args.version,
        "security_flags": args.security_flags,
    }
    files = [("stage.bin", stage), ("firmware.dfu", firmware)]
    for key, name, source in (("updater_sil_fw", "sil_fw.rps", args.sil_fw),
                              ("updater_sil_radio_fw", "sil_radio_fw.rps", args.sil_radio_fw)):
        if source:
            with open(source, "rb") as f:
                files.append((name, f.read()))
            manifest[key] = name
    if args.resources:
        manifest["updater_resources"] = "resources.tar"
        files.append(("resources.tar", resources_tar(args.resources, args.resources_prefix)))
    os.makedirs(args.out, exist_ok=True)
    if args.unpacked:
        for name, data in [("update.json", json.dumps(manifest, indent=2).encode())] + files:
            tmp = os.path.join(args.out, "." + name + ".tmp")
            with open(tmp, "wb") as f:
                f.write(data)
            os.replace(tmp, os.path.join(args.out, name))
        print(os.path.join(args.out, "update.json"))
        return 0
    path = os.path.join(args.out, "bundle.tar" if args.plain else "bundle.tar.gz")
    with tarfile.open(path, "w" if args.plain else "w:gz", format=tarfile.USTAR_FORMAT) as tar:
        add_bytes(tar, "update.json", json.dumps(manifest, indent=2).encode())
        for name, data in files:
            add_bytes(tar, name, data)
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    print(digest)
    return 0


def build_directory(args):
    versions = []
    for version, url, sha in args.entry:
        versions.append({
            "version": version,
            "changelog": "Changes in " + version,
            "files": [{"target": "k%d" % args.target, "type": args.type, "url": url, "sha256": sha}],
        })
    document = {"channels": [{"id": args.channel, "versions": versions}]}
    with open(args.out, "w") as f:
        json.dump(document, f, indent=2)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    b = sub.add_parser("bundle")
    b.add_argument("--version", required=True)
    b.add_argument("--out", required=True)
    b.add_argument("--target", type=int, default=22)
    b.add_argument("--resources")
    b.add_argument("--image-size", type=int, default=0)
    b.add_argument("--security-flags", type=int, default=0)
    b.add_argument("--resources-prefix", default="")
    b.add_argument("--sil-fw", help="the co-processor's application image")
    b.add_argument("--sil-radio-fw", help="the co-processor's network image (RPS)")
    form = b.add_mutually_exclusive_group()
    form.add_argument("--plain", action="store_true")
    form.add_argument("--unpacked", action="store_true")
    d = sub.add_parser("directory")
    d.add_argument("--out", required=True)
    d.add_argument("--channel", default="release")
    d.add_argument("--target", type=int, default=22)
    d.add_argument("--type", default="update_tgz")
    d.add_argument("--entry", nargs=3, action="append", default=[], metavar=("VERSION", "URL", "SHA256"))
    args = parser.parse_args()
    return build_bundle(args) if args.command == "bundle" else build_directory(args)


if __name__ == "__main__":
    sys.exit(main())

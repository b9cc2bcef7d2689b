#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora into tests/fuzz/seeds/<target>/.

Each seed is a small, well-formed example of what the target reads, so the
fuzzer starts from inputs that reach deep into the parser. Run it again after
changing a format; the files it writes are committed.
"""
import base64
import json
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def registry_file():
    return {
        "empty.txt": b"",
        "settings.txt": (
            "; Lumora settings of the current user, in the layout of registry keys.\n"
            "\n[Control Panel\\Desktop]\n\"TileWallpaper\"=\"0\"\n\"WallpaperStyle\"=\"2\"\n"
            "\n[SOFTWARE\\Lumora]\n\"Images\"=\"/opt/lumora/images\"\n"
            "\"Multiple\"=dword:00000001\n\"CloudsLastUpdated\"=qword:01d9a0b0c0d0e0f0\n"
            "\n[SOFTWARE\\Lumora\\Display1]\n\"MonitorName\"=\"DELL U2415 \\\"A\\\"\"\n"
            "\"Zoom\"=dword:00000064\n\"Latitude\"=hex:00,00,20,41\n").encode(),
        "types.txt": (
            "[]\n@=\"root\"\n[K]\n\"e\"=expand:\"$HOME/x\\t\\x01\"\n\"odd\"=hex(1):41,00,42\n"
            "\"none\"=hex(0):\n\"big\"=hex(ffffffff):ff\n").encode(),
        "hand-edited.txt": (
            "  ; indented\r\n\t[SOFTWARE\\Lumora]  \r\n  \"A\" = dword:1 \r\n\"A\"=dword:2\n").encode(),
        "unicode.txt": "[SOFTWARE\\Lumora\\Écran 1]\n\"Name\"=\"Mónitor ✓ 😀\"\n".encode(),
    }


def utf8():
    return {
        "ascii": b"/home/user/.local/share/Lumora",
        "latin": "Écran é".encode(),
        "astral": "😀 ✓ 𝄞".encode(),
        "utf16le": "Mónitor 😀".encode("utf-16-le"),
        "invalid": b"\xc3(\xff\xed\xa0\x80\xf4\x90\x80\x80\xe0\x80\xaf",
        "lone-surrogates": struct.pack("<4H", 0xD800, 0x41, 0xDC00, 0xDBFF),
    }


def edid_block(descriptors):
    block = bytearray(128)
    block[0:8] = b"\x00\xff\xff\xff\xff\xff\xff\x00"
    for i, (tag, text) in enumerate(descriptors[:4]):
        offset = 54 + 18 * i
        body = text[:13]
        if len(body) < 13:
            body = body + b"\n" + b" " * (12 - len(body))
        block[offset:offset + 18] = b"\x00\x00\x00" + bytes([tag]) + b"\x00" + body
    block[127] = (-sum(block[:127])) & 0xFF
    return bytes(block)


def edid():
    model = edid_block([(0xFF, b"CN0123456789"), (0xFC, b"DELL U2415"), (0xFD, b"\x38\x4c\x1e\x51\x11")])
    full = edid_block([(0xFC, b"ABCDEFGHIJKLM"), (0xFF, b"\x00hidden"), (0xFE, b"text"), (0xFC, b"late")])
    return {
        "model-name": b"\xfc" + model,
        "serial": b"\xff" + model,
        "thirteen-chars": b"\xfc" + full,
        "short-block": b"\xfc" + model[:80],
    }


def texture_cache():
    def record(size, width, height, fmt):
        return struct.pack("<4i", size, width, height, fmt) + bytes((width * height + 1) % 251 for _ in range(size))

    def chain(width, height, fmt=0x83F0):
        out = b""
        while True:
            out += record(max(8, (width // 4) * (height // 4) // 2), width, height, fmt)
            if width == 1 and height == 1:
                break
            width, height = max(width // 2, 1), max(height // 2, 1)
        return out + struct.pack("<i", 0)

    limit = struct.pack("<H", 8191)  # the driver's limit minus one: 8192
    return {
        "square": limit + chain(16, 16),
        "wide": limit + chain(32, 4),
        "one-level": limit + record(8, 4, 4, 0x83F0) + struct.pack("<i", 0),
        "trailing-bytes": limit + chain(2, 2) + b"\x01\x02\x03",
        "cut-short": limit + chain(8, 8)[:-9],
    }


def json_seeds():
    topology = {
        "type": "Topology",
        "transform": {"scale": [0.036, 0.018], "translate": [-180, -90]},
        "objects": {"land": {"type": "GeometryCollection", "geometries": [
            {"type": "Polygon", "arcs": [[0]]},
            {"type": "MultiPolygon", "arcs": [[[1]], [[~1]]]}]}},
        "arcs": [[[0, 0], [100, 0], [0, 100], [-100, 0], [0, -100]],
                 [[5000, 5000], [10, 0], [0, 10], [-10, -10]]],
    }
    plain = {
        "type": "Topology",
        "objects": {"land": {"type": "Polygon", "arcs": [[0, 1]]}},
        "arcs": [[[-10.5, 0.0], [10.5, 0.0]], [[10.5, 0.0], [0.0, 20.25], [-10.5, 0.0]]],
    }
    plain_json = {"name": "three-globe", "version": "2.31.0", "nested": [1, -2.5e3, True, False, None, "\u00e9\\\"x\""]}
    return {
        "topology-quantised": b"\x00" + json.dumps(topology).encode(),
        "topology-plain": b"\x00" + json.dumps(plain).encode(),
        "package": b"\x01" + json.dumps(plain_json).encode(),
        "escapes": b"\x01" + b'{"a":"\\u00e9\\n\\t\\/","b":[[],{}],"c":1e-3}',
    }


def image_header():
    import zlib

    def png(width, height):
        def chunk(kind, body):
            return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
        raw = b"".join(b"\x00" + bytes(3 * width) for _ in range(height))
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))

    def bmp(width, height):
        row = (3 * width + 3) & ~3
        pixels = bytes(row * height)
        return (b"BM" + struct.pack("<IHHI", 54 + len(pixels), 0, 0, 54)
                + struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0) + pixels)

    jpeg_header = (b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
                   b"\xff\xc0\x00\x11\x08\x00\x08\x00\x10\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xff\xd9")
    return {
        "small.png": png(4, 3),
        "small.bmp": bmp(3, 2),
        "small.ppm": b"P6\n# comment\n4 2\n255\n" + bytes(24),
        "small.pgm": b"P2 2 2 255 0 1 2 3\n",
        "small.pam": b"P7\nWIDTH 2\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n" + bytes(12),
        "small.pfm": b"PF\n2 1\n-1.0\n" + bytes(24),
        "header.jpg": jpeg_header,
        "header.webp": b"RIFF\x1a\x00\x00\x00WEBPVP8X\x0a\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x01\x00\x00",
        "header.tif": b"II*\x00\x08\x00\x00\x00\x02\x00\x00\x01\x03\x00\x01\x00\x00\x00\x04\x00\x00\x00"
                      b"\x01\x01\x03\x00\x01\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00",
        "header.ras": struct.pack(">8I", 0x59A66A95, 2, 2, 24, 12, 1, 0, 0) + bytes(12),
        "header.hdr": b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 3\n" + bytes(24),
    }


def image_file():
    # Small JPEG files as libjpeg-turbo's tjCompress2 writes them (base64):
    # grayscale, 4:2:0 colour, progressive colour and grayscale, and CMYK,
    # which takes OpenCV's way.
    files = {
        "gray.jpg": (
            "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8UHRofHh0aHBwgJC4nICIsIxwcKDcp"
            "LDAxNDQ0Hyc5PTgyPC4zNDL/wAALCAAIABABAREA/8QAHwAAAQUBAQEBAQEAAAAAAAAAAAECAwQFBgcICQoL/8QAtRAAAgED"
            "AwIEAwUFBAQAAAF9AQIDAAQRBRIhMUEGE1FhByJxFDKBkaEII0KxwRVS0fAkM2JyggkKFhcYGRolJicoKSo0NTY3ODk6Q0RF"
            "RkdISUpTVFVWV1hZWmNkZWZnaGlqc3R1dnd4eXqDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJ"
            "ytLT1NXW19jZ2uHi4+Tl5ufo6erx8vP09fb3+Pn6/9oACAEBAAA/AKMtt/wjvgeHTLVf+JhrObWNQBnysDzTgjBypCY4P7zI"
            "+7VjWrVrfSNK8I6fAzXGpyo0+Bu2xIcrxtztLLuLDkKoJ4OD/9k="),
        "colour420.jpg": (
            "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERXRTc4UG1R"
            "V19iZ2hnPk1xeXBkeFxlZ2P/2wBDARESEhgVGC8aGi9jQjhCY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2Nj"
            "Y2NjY2NjY2NjY2NjY2P/wAARCAAQABADASIAAhEBAxEB/8QAHwAAAQUBAQEBAQEAAAAAAAAAAAECAwQFBgcICQoL/8QAtRAA"
            "AgEDAwIEAwUFBAQAAAF9AQIDAAQRBRIhMUEGE1FhByJxFDKBkaEII0KxwRVS0fAkM2JyggkKFhcYGRolJicoKSo0NTY3ODk6"
            "Q0RFRkdISUpTVFVWV1hZWmNkZWZnaGlqc3R1dnd4eXqDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXG"
            "x8jJytLT1NXW19jZ2uHi4+Tl5ufo6erx8vP09fb3+Pn6/8QAHwEAAwEBAQEBAQEBAQAAAAAAAAECAwQFBgcICQoL/8QAtREA"
            "AgECBAQDBAcFBAQAAQJ3AAECAxEEBSExBhJBUQdhcRMiMoEIFEKRobHBCSMzUvAVYnLRChYkNOEl8RcYGRomJygpKjU2Nzg5"
            "OkNERUZHSElKU1RVVldYWVpjZGVmZ2hpanN0dXZ3eHl6goOEhYaHiImKkpOUlZaXmJmaoqOkpaanqKmqsrO0tba3uLm6wsPE"
            "xcbHyMnK0tPU1dbX2Nna4uPk5ebn6Onq8vP09fb3+Pn6/9oADAMBAAIRAxEAPwAnUS3KW6LmOEAtxjJ7dR6H/wAe9qUYnvGP"
            "BS3BGccZ7/rgdeimmhvs1vvYjzZSSTwOTkk//W9xUqrHDEVdRhBiQ+rYzjv0HH/66h2StHZ6K3bq/n+Qarml/LfX+8938lov"
            "N2P/2Q=="),
        "progressive.jpg": (
            "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERXRTc4UG1R"
            "V19iZ2hnPk1xeXBkeFxlZ2P/2wBDARESEhgVGC8aGi9jQjhCY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2Nj"
            "Y2NjY2NjY2NjY2NjY2P/wgARCAAIABADAREAAhEBAxEB/8QAFAABAAAAAAAAAAAAAAAAAAAAAP/EABYBAQEBAAAAAAAAAAAA"
            "AAAAAAEAAv/aAAwDAQACEAMQAAABZif/xAAXEAEAAwAAAAAAAAAAAAAAAAACASEx/9oACAEBAAEFApta/wD/xAAaEQACAgMA"
            "AAAAAAAAAAAAAAABAgADERMx/9oACAEDAQE/AVYEm0xMomxumf/EABsRAAIBBQAAAAAAAAAAAAAAAAECAAMSIkFh/9oACAEC"
            "AQE/ARhT6YwtUINz/8QAGBAAAgMAAAAAAAAAAAAAAAAAAAESQXL/2gAIAQEABj8CjSMn/8QAGhAAAgMBAQAAAAAAAAAAAAAA"
            "AfAAMVERcf/aAAgBAQABPyEeADVbl2J8n//aAAwDAQACAAMAAAAQN//EABwRAQACAQUAAAAAAAAAAAAAAAEAMSFRcZHB4f/a"
            "AAgBAwEBPxCocwbHFsSC0ei6PJ//xAAeEQABAwQDAAAAAAAAAAAAAAABACFBEVFx0YGhsf/aAAgBAgEBPxAGxZ4nXYRgt/Mb"
            "rjC//8QAHBABAQACAgMAAAAAAAAAAAAAAREhMQBBUaHw/9oACAEBAAE/ECvQDhK9bPD8OEZhJLMXv3Delz//2Q=="),
        "gray_progressive.jpg": (
            "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERXRTc4UG1R"
            "V19iZ2hnPk1xeXBkeFxlZ2P/wgALCAAIAAgBAREA/8QAFAABAAAAAAAAAAAAAAAAAAAAA//aAAgBAQAAAAE//8QAFhAAAwAA"
            "AAAAAAAAAAAAAAAAAxET/9oACAEBAAEFAlMH/8QAGRAAAQUAAAAAAAAAAAAAAAAAAAECEiEy/9oACAEBAAY/Aopp9H//xAAb"
            "EAAABwEAAAAAAAAAAAAAAAAAARFBUWFx8P/aAAgBAQABPyE0EQx+sf/aAAgBAQAAABD/AP/EABkQAAIDAQAAAAAAAAAAAAAA"
            "AAExESFRAP/aAAgBAQABPxCOrRQJ1t0QNYLv/9k="),
        "cmyk.jpg": (
            "/9j/7gAOQWRvYmUAZAAAAAAC/9sAQwAQCwwODAoQDg0OEhEQExgoGhgWFhgxIyUdKDozPTw5Mzg3QEhcTkBEV0U3OFBtUVdf"
            "YmdoZz5NcXlwZHhcZWdj/9sAQwEREhIYFRgvGhovY0I4QmNjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2Nj"
            "Y2NjY2NjY2NjY2Nj/8AAFAgACAAIBAERAAIRAQMRAQQRAP/EAB8AAAEFAQEBAQEBAAAAAAAAAAABAgMEBQYHCAkKC//EALUQ"
            "AAIBAwMCBAMFBQQEAAABfQECAwAEEQUSITFBBhNRYQcicRQygZGhCCNCscEVUtHwJDNicoIJChYXGBkaJSYnKCkqNDU2Nzg5"
            "OkNERUZHSElKU1RVVldYWVpjZGVmZ2hpanN0dXZ3eHl6g4SFhoeIiYqSk5SVlpeYmZqio6Slpqeoqaqys7S1tre4ubrCw8TF"
            "xsfIycrS09TV1tfY2drh4uPk5ebn6Onq8fLz9PX29/j5+v/EAB8BAAMBAQEBAQEBAQEAAAAAAAABAgMEBQYHCAkKC//EALUR"
            "AAIBAgQEAwQHBQQEAAECdwABAgMRBAUhMQYSQVEHYXETIjKBCBRCkaGxwQkjM1LwFWJy0QoWJDThJfEXGBkaJicoKSo1Njc4"
            "OTpDREVGR0hJSlNUVVZXWFlaY2RlZmdoaWpzdHV2d3h5eoKDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLD"
            "xMXGx8jJytLT1NXW19jZ2uLj5OXm5+jp6vLz9PX29/j5+v/aAA4EAQACEQMRBAAAPwBbaTia9lbBbO057A+x9R/4771NSnKn"
            "CGFh8T39X9+y/wAzST9viUvsw1fr0/z7dGRRl9M0hpN5N5dkojMx3ZIyz5zngZOfUiv/2Q=="),
    }
    return {name: base64.b64decode("".join(text)) for name, text in files.items()}


def cloud_parameters():
    return {
        "server.txt": b"cloudimage=https://clouds.example.org/clouds_2048.jpg\r\ncloudpollinterval=10800\r\n",
        "spaces.txt": b"  cloudpollinterval = \t-42abc \ncloudimage=\n",
        "huge.txt": b"cloudpollinterval=99999999999999999999\rcloudimage=http://x/y.jpg",
        "digits": b"123456789",
    }


def appcast():
    feed = (
        '<?xml version="1.0" encoding="utf-8"?>\n'
        '<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">\n'
        '<channel><title>Lumora</title>\n'
        '<item><title>Lumora 1.2 &amp; more</title><link>https://lumora.example.org/1.2</link>'
        '<sparkle:version>1.2.0</sparkle:version></item>\n'
        "<item><title><![CDATA[Lumora 1.10-beta]]></title>"
        "<enclosure url='https://lumora.example.org/1.10.tar.xz' sparkle:shortVersionString='1.10-beta' "
        "sparkle:version=\"110\" length=\"0\" type=\"application/octet-stream\"/></item>\n"
        '<item><title>No version</title><link>javascript:alert(1)</link></item>\n'
        '</channel></rss>\n')
    return {
        "feed.xml": feed.encode(),
        "entities.xml": b"<item><sparkle:version>&#x31;.&#50;&lt;</sparkle:version><link> ftp://x </link></item>",
        "versions": b"1.10.0-rc1\x001.9a",
    }


TARGETS = {
    "registry_file": registry_file,
    "utf8": utf8,
    "edid": edid,
    "texture_cache": texture_cache,
    "json": json_seeds,
    "image_header": image_header,
    "image_file": image_file,
    "cloud_parameters": cloud_parameters,
    "appcast": appcast,
}


def main():
    root = os.path.join(HERE, "seeds")
    for name, make in TARGETS.items():
        folder = os.path.join(root, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for file_name, data in make().items():
            with open(os.path.join(folder, file_name), "wb") as out:
                out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes the cloud parameters text for a folder that a static web server serves.

    tools/clouds/write-cloud-parameters.py FOLDER BASE-URL [--image NAME] [--poll SECONDS]

FOLDER holds the cloud image(s); BASE-URL is the address under which the web
server publishes FOLDER (for example https://example.org/lm/clouds). The text
goes to FOLDER/lm-params-v2.txt and names the newest .jpg/.jpeg/.png image of
the folder (or NAME) as "cloudimage", with "cloudpollinterval" SECONDS
(default 10800, three hours; Lumora keeps it within 3600..259200). The file is
replaced in one step, so the server never hands out half of it. Point Lumora
at BASE-URL/lm-params-v2.txt through the "CloudParametersUrl" setting, or try
it once with `lumora --update-clouds BASE-URL/lm-params-v2.txt`.

Run it from cron after each new image, for example:
    0 */3 * * *  fetch-my-clouds /srv/www/lm/clouds && write-cloud-parameters.py /srv/www/lm/clouds https://example.org/lm/clouds
"""
import argparse
import os
import sys
import tempfile
import urllib.parse

PARAMETERS_NAME = "lm-params-v2.txt"
IMAGE_SUFFIXES = (".jpg", ".jpeg", ".png")


def newest_image(folder):
    images = [
        entry for entry in os.scandir(folder)
        if entry.is_file() and entry.name.lower().endswith(IMAGE_SUFFIXES)
    ]
    if not images:
        return None
    return max(images, key=lambda entry: entry.stat().st_mtime).name


def main():
    parser = argparse.ArgumentParser(description="Write the cloud parameters text for a served folder.")
    parser.add_argument("folder")
    parser.add_argument("base_url")
    parser.add_argument("--image", help="image file name in FOLDER (default: the newest image)")
    parser.add_argument("--poll", type=int, default=10800, help="seconds until clients ask again")
    args = parser.parse_args()

    if not args.base_url.startswith(("http://", "https://")):
        sys.exit("write-cloud-parameters: BASE-URL must start with http:// or https://")
    if args.poll <= 0:
        sys.exit("write-cloud-parameters: --poll must be a positive number of seconds")
    name = args.image or newest_image(args.folder)
    if not name or not os.path.isfile(os.path.join(args.folder, name)):
        sys.exit("write-cloud-parameters: no cloud image in %s" % args.folder)

    address = args.base_url.rstrip("/") + "/" + urllib.parse.quote(name)
    text = "cloudimage=%s\r\ncloudpollinterval=%d\r\n" % (address, args.poll)
    handle, temporary = tempfile.mkstemp(dir=args.folder, prefix=".params-")
    try:
        with os.fdopen(handle, "w", newline="") as out:
            out.write(text)
        os.chmod(temporary, 0o644)
        os.replace(temporary, os.path.join(args.folder, PARAMETERS_NAME))
    except BaseException:
        os.unlink(temporary)
        raise
    print("%s: cloudimage=%s" % (os.path.join(args.folder, PARAMETERS_NAME), address))


if __name__ == "__main__":
    main()

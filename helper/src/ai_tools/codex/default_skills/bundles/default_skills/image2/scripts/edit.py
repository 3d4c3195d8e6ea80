"""Edit images: python edit.py --image IN.png [--image REF.png] --prompt TEXT --out FILE."""
import argparse

from common import config, post_multipart, save_images


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--image", action="append", required=True, help="repeat for references")
    parser.add_argument("--prompt", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--mask", help="PNG whose transparent pixels may change")
    parser.add_argument("--size", default="auto")
    parser.add_argument("--quality", default="medium")
    args = parser.parse_args()
    if len(args.image) > 16:
        parser.error("at most 16 images")

    key, base, model = config()
    fields = [("model", model), ("prompt", args.prompt), ("size", args.size),
              ("quality", args.quality)]
    files = [("image[]", path) for path in args.image]
    if args.mask:
        files.append(("mask", args.mask))
    save_images(post_multipart(base + "/images/edits", key, fields, files), args.out)


if __name__ == "__main__":
    main()

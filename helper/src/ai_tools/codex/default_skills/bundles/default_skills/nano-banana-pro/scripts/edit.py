"""Edit or combine images: python edit.py --image A.png [--image B.png] --prompt TEXT --out FILE."""
import argparse

from common import generate, image_part, save_reply


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--image", action="append", required=True, help="repeat, up to 14")
    parser.add_argument("--prompt", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--aspect", default="1:1")
    parser.add_argument("--resolution", choices=["1K", "2K", "4K"], default="1K")
    args = parser.parse_args()
    if len(args.image) > 14:
        parser.error("at most 14 images")
    parts = [image_part(path) for path in args.image] + [{"text": args.prompt}]
    save_reply(generate(parts, args.aspect, args.resolution), args.out)


if __name__ == "__main__":
    main()

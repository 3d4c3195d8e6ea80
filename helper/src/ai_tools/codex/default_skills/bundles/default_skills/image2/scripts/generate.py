"""Generate images from a prompt: python generate.py --prompt TEXT --out FILE [options]."""
import argparse

from common import config, post_json, save_images


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--prompt", required=True)
    parser.add_argument("--out", required=True, help="PNG file to write")
    parser.add_argument("--size", default="1024x1024")
    parser.add_argument("--quality", default="medium")
    parser.add_argument("--background", choices=["auto", "opaque", "transparent"], default="auto")
    parser.add_argument("--count", type=int, default=1)
    args = parser.parse_args()

    key, base, model = config()
    payload = {
        "model": model,
        "prompt": args.prompt,
        "size": args.size,
        "quality": args.quality,
        "background": args.background,
        "n": max(1, min(args.count, 10)),
    }
    save_images(post_json(base + "/images/generations", key, payload), args.out)


if __name__ == "__main__":
    main()

"""Generate an image: python generate.py --prompt TEXT --out FILE [--aspect 1:1] [--resolution 1K]."""
import argparse

from common import generate, save_reply


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--prompt", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--aspect", default="1:1")
    parser.add_argument("--resolution", choices=["1K", "2K", "4K"], default="1K")
    args = parser.parse_args()
    reply = generate([{"text": args.prompt}], args.aspect, args.resolution)
    save_reply(reply, args.out)


if __name__ == "__main__":
    main()

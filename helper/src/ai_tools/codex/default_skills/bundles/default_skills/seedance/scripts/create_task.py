"""Create a Seedance video task and print its id."""
import argparse
import base64
import mimetypes
from pathlib import Path

from ark import call, config


def image_url(path):
    mime = mimetypes.guess_type(path)[0] or "image/png"
    data = base64.b64encode(Path(path).read_bytes()).decode("ascii")
    return "data:{};base64,{}".format(mime, data)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--prompt", required=True)
    parser.add_argument("--duration", type=int, choices=[5, 10], default=5)
    parser.add_argument("--ratio", default="16:9")
    parser.add_argument("--resolution", choices=["480p", "720p", "1080p"], default="1080p")
    parser.add_argument("--first-frame", help="image to start the video from")
    args = parser.parse_args()

    _, _, model = config()
    # Seedance reads its options as flags appended to the prompt text.
    text = "{} --resolution {} --duration {} --ratio {}".format(
        args.prompt, args.resolution, args.duration, args.ratio)
    content = [{"type": "text", "text": text}]
    if args.first_frame:
        content.append({"type": "image_url", "image_url": {"url": image_url(args.first_frame)}})
    task = call("POST", "/contents/generations/tasks", {"model": model, "content": content})
    print(task["id"])


if __name__ == "__main__":
    main()

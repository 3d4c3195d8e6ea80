"""Shared Ark API access for the seedance scripts."""
import json
import os
import sys
import urllib.error
import urllib.request

DEFAULT_BASE_URL = "https://ark.cn-beijing.volces.com/api/v3"
DEFAULT_MODEL = "doubao-seedance-1-0-pro-250528"
TIMEOUT_SECONDS = 120


def config():
    key = os.environ.get("ARK_API_KEY", "").strip()
    if not key:
        sys.exit("ARK_API_KEY is not set")
    base = os.environ.get("ARK_BASE_URL", DEFAULT_BASE_URL).rstrip("/")
    return key, base, os.environ.get("SEEDANCE_MODEL", DEFAULT_MODEL)


def call(method, path, payload=None):
    key, base, _ = config()
    body = None if payload is None else json.dumps(payload).encode("utf-8")
    request = urllib.request.Request(base + path, data=body, method=method)
    request.add_header("Authorization", "Bearer " + key)
    request.add_header("Content-Type", "application/json")
    try:
        with urllib.request.urlopen(request, timeout=TIMEOUT_SECONDS) as response:
            return json.load(response)
    except urllib.error.HTTPError as error:
        detail = error.read().decode("utf-8", "replace")
        try:
            detail = json.loads(detail)["error"]["message"]
        except (ValueError, KeyError, TypeError):
            pass
        sys.exit("Ark request failed ({}): {}".format(error.code, detail))

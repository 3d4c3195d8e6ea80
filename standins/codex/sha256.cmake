# Writes the SHA-256 of FILE (64 lower-case hex digits) to FILE.sha256.
file(SHA256 ${FILE} digest)
file(WRITE ${FILE}.sha256 "${digest}\n")

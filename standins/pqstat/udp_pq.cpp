// udp_pq.dll stand-in: a companion library of the statistics library that the product keeps in
// its install folder and that the uninstall script copies beside the uninstaller. Nothing loads
// it here, so it exports nothing; it exists so the install folder holds what the scripts expect.
namespace {
[[maybe_unused]] const char kRole[] = "udp_pq.dll stand-in";
}

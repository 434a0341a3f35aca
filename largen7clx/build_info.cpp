// Keeps the library buildable while its folder is still filling up.
namespace largen7clx {
extern const char kLibraryName[] = "Largen7CLX";
}

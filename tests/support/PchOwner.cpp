// The owner of a precompiled header that the tests share (tests/support/CMakeLists.txt); it is
// built, never run.
int main()
{
    return 0;
}

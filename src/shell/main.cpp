#include <QApplication>
#include <QTextStream>

int main()
{
    // Only the program's name reaches Qt: command-line arguments have no effect.
    int argc = 1;
    char name[] = "quillon";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    QTextStream(stdout) << "Quillon is built; its window is not written yet.\n";
    return 0;
}

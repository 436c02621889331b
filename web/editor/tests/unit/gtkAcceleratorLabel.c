// Prints GTK's label of every accelerator read from standard input, one a line, so the page's
// own label function can be checked against the toolkit the native menu uses.
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>

int main(void)
{
    char line[256];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = '\0';
        guint key = 0;
        GdkModifierType modifiers = 0;
        gtk_accelerator_parse(line, &key, &modifiers);
        gchar* label = gtk_accelerator_get_label(key, modifiers);
        printf("%s\n", label);
        g_free(label);
    }
    return 0;
}

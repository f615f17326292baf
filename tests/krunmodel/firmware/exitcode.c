/* Exits with a status the test checks. */
int main(void) { return 7; }

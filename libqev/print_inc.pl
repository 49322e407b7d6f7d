# Prints @INC for the configure step: one C string literal a line, followed
# by a comma, every byte an octal escape, so that no directory name can
# break out of the generated header. With "without-dot", "." is left out.
my $withDot = !grep { $_ eq 'without-dot' } @ARGV;
for my $dir (@INC) {
    next if $dir eq '.' && !$withDot;
    print '"', (map { sprintf '\\%03o', ord } split //, $dir), "\",\n";
}

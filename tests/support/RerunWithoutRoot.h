#pragma once

// Permission checks mean nothing to root, and CI runs the tests as root. A test that needs them
// begins with
//     if (RerunWithoutRoot()) return;
// As root, this runs the same test once more in a fresh copy of the test program that has given
// up root for "nobody" (uid 65534), fails the test with that run's output unless it passed, and
// returns true. As any other user it returns false and the test goes on as it is.
bool RerunWithoutRoot();

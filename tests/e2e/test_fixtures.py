"""The suite's own guard: which criticals in a program's log fail a test."""

from conftest import criticals

SEAT = ("(com.velmo.pro:7): Gdk-CRITICAL **: 23:18:12.756: "
        "gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed")


def test_only_gtks_complaint_about_a_missing_seat_is_forgiven():
    ours = [
        "** (com.velmo.pro:7): CRITICAL **: 23:18:12.757: tray_icon: oops",
        "(com.velmo.pro:7): GLib-GObject-CRITICAL **: 23:18:12.758: "
        "g_object_unref: assertion 'G_IS_OBJECT (object)' failed",
        # The same function failing on something else is ours to answer for.
        "(com.velmo.pro:7): Gdk-CRITICAL **: 23:18:12.759: "
        "gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed twice",
    ]
    log = "\n".join([SEAT, "[ 1.0]  -> wl_surface@7.commit()", *ours, SEAT])
    assert criticals(log) == ours
    assert criticals(SEAT) == []

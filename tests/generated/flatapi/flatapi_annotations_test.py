# Counting points and decorations from a ctypes host: the colour order of points, the nearest
# point against a brute-force search in Python, the null rules of positions and of the arrows'
# and boxes' value fields, which fields the host reads as copies, and the manager's lists.
import ctypes
import random

import pytest

VEC4 = ctypes.c_float * 4
IVEC4 = ctypes.c_int * 4


def null(message):
    return [("argument-null", message, None)]


def new_point(host, color, unique, position=(0.0, 0.0, 0.0)):
    point = host("CSharp_new_CountingPointManager_ColorPoint", "p:")
    host("CSharp_CountingPointManager_ColorPoint_color_set", "v:pi", point, color)
    host("CSharp_CountingPointManager_ColorPoint_uniqueID_set", "v:pi", point, unique)
    p = host("CSharp_CountingPointManager_ColorPoint_position_get", "p:p", point)
    for axis, value in zip("xyz", position):
        host("CSharp_vec3_%s_set" % axis, "v:pf", p, value)
    return point


def vec3(host, x, y, z):
    return host("CSharp_new_vec3", "p:fff", x, y, z)


def read_vec3(host, handle):
    return [host("CSharp_vec3_%s_get" % a, "f:p", handle) for a in "xyz"]


@pytest.mark.parametrize("a,b", [((1, 7), (3, 2)), ((3, 2), (1, 7)), ((2, 1), (2, 9)), ((-1, 0), (0, 0)),
                                 ((0, 5), (-4, 5)), ((7, 0), (7, 0))])
def test_color_point_compare_orders_by_colour_alone(fresh, a, b):
    first, second = new_point(fresh, *a), new_point(fresh, *b)
    assert fresh("CSharp_CountingPointManager_ColorPointCompare", "u:pp", first, second) == int(a[0] < b[0])
    for point in (first, second):
        fresh("CSharp_delete_CountingPointManager_ColorPoint", "v:p", point)


def test_color_point_compare_checks_the_first_null_first(fresh):
    point = new_point(fresh, 1, 1)
    message = null("Attempt to dereference null CountingPointManager::ColorPoint")
    for arguments in ((None, point), (point, None), (None, None)):
        assert fresh("CSharp_CountingPointManager_ColorPointCompare", "u:pp", *arguments) == 0
        assert fresh.take() == message
    fresh("CSharp_delete_CountingPointManager_ColorPoint", "v:p", point)


@pytest.fixture
def counting(fresh):
    manager = fresh("CSharp_new_CountingPointManager", "p:")
    yield manager
    fresh("CSharp_delete_CountingPointManager", "v:p", manager)
    fresh.take()


def nearest(host, manager, x, y, z):
    position = vec3(host, x, y, z)
    point = host("CSharp_CountingPointManager_GetNearestPoint", "p:pp", manager, position)
    result = (read_vec3(host, host("CSharp_CountingPointManager_ColorPoint_position_get", "p:p", point)),
              host("CSharp_CountingPointManager_ColorPoint_color_get", "i:p", point),
              host("CSharp_CountingPointManager_ColorPoint_uniqueID_get", "i:p", point))
    host("CSharp_delete_CountingPointManager_ColorPoint", "v:p", point)
    host("CSharp_delete_vec3", "v:p", position)
    return result


def test_nearest_point_equals_a_brute_force_search(fresh, counting):
    assert nearest(fresh, counting, 1, 2, 3) == ([0, 0, 0], 9, -1), "no points yet"
    rng = random.Random(4)
    points = [(round(rng.uniform(-5, 5), 2), round(rng.uniform(-5, 5), 2), round(rng.uniform(-5, 5), 2), rng.randrange(8))
              for _ in range(12)]
    for x, y, z, color in points:
        position = vec3(fresh, x, y, z)
        fresh("CSharp_CountingPointManager_InsertPoint", "v:ppi", counting, position, color)
        fresh("CSharp_delete_vec3", "v:p", position)
    fresh.take()
    assert fresh("CSharp_CountingPointManager_GetTotalCount", "i:p", counting) == len(points)
    for _ in range(10):
        q = (rng.uniform(-6, 6), rng.uniform(-6, 6), rng.uniform(-6, 6))
        best = min(points, key=lambda p: sum((a - b) ** 2 for a, b in zip(p[:3], q)))
        position, color, _ = nearest(fresh, counting, *q)
        assert position == pytest.approx(list(best[:3]), abs=1e-5) and color == best[3]
    # The list and the counts the host owns and releases.
    lst = fresh("CSharp_CountingPointManager_GetCountPointList", "p:p", counting)
    fresh("CSharp_delete_ColorPointVector", "v:p", lst)
    counts = fresh("CSharp_CountingPointManager_GetCountMap", "p:p", counting)
    fresh("CSharp_delete_IntIntMap", "v:p", counts)


def test_proofreading_positions_are_checked(fresh, counting):
    p = vec3(fresh, 1, 2, 3)
    fresh("CSharp_CountingPointManager_MoveProofPoint", "v:ppp", counting, p, None)
    assert fresh.take() == null("glm::vec3 & type is null")
    fresh("CSharp_CountingPointManager_MoveProofPoint", "v:ppp", counting, None, p)
    assert fresh.take() == null("glm::vec3 & type is null")
    fresh("CSharp_CountingPointManager_EraseProofPoint", "v:ppi", counting, None, 1)
    assert fresh.take() == null("glm::vec3 & type is null")
    fresh("CSharp_CountingPointManager_AddTempPoint", "v:pp", counting, None)
    assert fresh.take() == null("glm::vec3 & type is null")
    found = fresh("CSharp_CountingPointManager_GetNearestProofPoint", "p:pp", counting, p)
    assert ctypes.c_int.from_address(found).value == -2, "no points: -2 and the origin"
    assert list((ctypes.c_float * 3).from_address(found + 4)) == [0, 0, 0]
    fresh("CSharp_delete_IntVec3Pair", "v:p", found)
    fresh("CSharp_CountingPointManager_SetAreMenusDirty", "v:pp", counting, None)
    assert fresh.take() == null("Attempt to dereference null std::pair< bool,bool >")
    fresh("CSharp_CountingPointManager_InjectDB", "v:pp", counting, None)
    assert fresh.take() == null("Attempt to dereference null ProjectIO::DBAccessor")
    fresh("CSharp_delete_vec3", "v:p", p)


def test_colour_names_and_components(fresh, counting):
    for colour in range(8):
        name = fresh.text(fresh("CSharp_CountingPointManager_GetColorNameByID", "p:i", colour))
        assert name, colour
        rgb = fresh("CSharp_CountingPointManager_GetColorByID", "p:pi", counting, colour)
        assert all(0 <= fresh("CSharp_ivec3_%s_get" % a, "i:p", rgb) <= 255 for a in "xyz")
        fresh("CSharp_delete_ivec3", "v:p", rgb)


@pytest.fixture
def decorations(fresh):
    manager = fresh("CSharp_new_DecoratorToolManager", "p:")
    yield manager
    fresh("CSharp_delete_DecoratorToolManager", "v:p", manager)
    fresh.take()


def arrows(host, manager):
    lst = host("CSharp_DecoratorToolManager_GetArrowContainer", "p:p", manager)
    n = host("CSharp_ArrowList_size", "u:p", lst)
    return lst, n


def test_push_arrow_checks_points_then_colour(fresh, decorations):
    a, b, c = VEC4(0, 0, 0, 1), VEC4(1, 2, 3, 1), IVEC4(255, 0, 0, 255)
    pa, pb, pc = ctypes.addressof(a), ctypes.addressof(b), ctypes.addressof(c)
    for arguments, message in (((None, pb, 0.5, pc), "Attempt to dereference null glm::vec4"),
                               ((pa, None, 0.5, pc), "Attempt to dereference null glm::vec4"),
                               ((pa, pb, 0.5, None), "Attempt to dereference null glm::ivec4"),
                               ((None, pb, 0.5, None), "Attempt to dereference null glm::vec4")):
        fresh("CSharp_DecoratorToolManager_PushArrow", "v:pppfp", decorations, *arguments)
        assert fresh.take() == null(message)
        fresh("CSharp_DecoratorToolManager_PushBox", "v:pppfp", decorations, *arguments)
        assert fresh.take() == null(message)
    lst, n = arrows(fresh, decorations)
    assert n == 0, "nothing added"
    fresh("CSharp_delete_ArrowList", "v:p", lst)
    fresh("CSharp_DecoratorToolManager_PushArrow", "v:pppfp", decorations, pa, pb, 0.5, pc)
    fresh.take()
    lst, n = arrows(fresh, decorations)
    assert n == 1
    arrow = fresh("CSharp_ArrowList_getitem", "p:pi", lst, 0)
    end = fresh("CSharp_DecoratorToolManager_Arrow_b_get", "p:p", arrow)
    assert list(VEC4.from_address(end))[:3] == [1, 2, 3]
    fresh("CSharp_delete_vec4", "v:p", end)
    fresh("CSharp_delete_ArrowList", "v:p", lst)


def test_arrow_value_fields_are_copies_and_the_others_the_fields(fresh):
    arrow = fresh("CSharp_new_DecoratorToolManager_Arrow", "p:")
    first = fresh("CSharp_DecoratorToolManager_Arrow_color_get", "p:p", arrow)
    second = fresh("CSharp_DecoratorToolManager_Arrow_color_get", "p:p", arrow)
    assert first != second
    IVEC4.from_address(first)[0] = 99
    third = fresh("CSharp_DecoratorToolManager_Arrow_color_get", "p:p", arrow)
    assert list(IVEC4.from_address(third)) == [0, 0, 0, 0]
    for handle in (first, second, third):
        fresh("CSharp_delete_ivec4", "v:p", handle)
    along = fresh("CSharp_DecoratorToolManager_Arrow_threshold_along_get", "p:p", arrow)
    assert along == fresh("CSharp_DecoratorToolManager_Arrow_threshold_along_get", "p:p", arrow)
    fresh("CSharp_vec2_x_set", "v:pf", along, 0.25)
    assert fresh("CSharp_vec2_x_get", "f:p", fresh("CSharp_DecoratorToolManager_Arrow_threshold_along_get", "p:p",
                                                   arrow)) == 0.25
    # Value setters check the record, then the value: either null is reported and nothing is
    # written.
    colour = IVEC4(1, 2, 3, 4)
    for field, message in (("a", "glm::vec4"), ("b", "glm::vec4"), ("color", "glm::ivec4"),
                           ("alternativeColor", "glm::ivec4")):
        fresh("CSharp_DecoratorToolManager_Arrow_%s_set" % field, "v:pp", None, None)
        assert fresh.take() == null("Attempt to dereference null DecoratorToolManager::Arrow"), field
        fresh("CSharp_DecoratorToolManager_Arrow_%s_set" % field, "v:pp", None, ctypes.addressof(colour))
        assert fresh.take() == null("Attempt to dereference null DecoratorToolManager::Arrow"), field
        fresh("CSharp_DecoratorToolManager_Arrow_%s_set" % field, "v:pp", arrow, None)
        assert fresh.take() == null("Attempt to dereference null " + message), field
    fresh("CSharp_DecoratorToolManager_Arrow_alternativeColor_set", "v:pp", arrow, ctypes.addressof(colour))
    copy = fresh("CSharp_DecoratorToolManager_Arrow_alternativeColor_get", "p:p", arrow)
    assert list(IVEC4.from_address(copy)) == [1, 2, 3, 4]
    fresh("CSharp_delete_ivec4", "v:p", copy)
    fresh("CSharp_delete_DecoratorToolManager_Arrow", "v:p", arrow)


def test_box_fields(fresh):
    box = fresh("CSharp_new_DecoratorToolManager_Box", "p:")
    corner = VEC4(-1, -2, -3, 1)
    fresh("CSharp_DecoratorToolManager_Box_min_set", "v:pp", box, ctypes.addressof(corner))
    copy = fresh("CSharp_DecoratorToolManager_Box_min_get", "p:p", box)
    assert list(VEC4.from_address(copy)) == [-1, -2, -3, 1]
    fresh("CSharp_delete_vec4", "v:p", copy)
    fresh("CSharp_DecoratorToolManager_Box_edgeRadius_set", "v:pf", box, 0.75)
    assert fresh("CSharp_DecoratorToolManager_Box_edgeRadius_get", "f:p", box) == 0.75
    fresh("CSharp_DecoratorToolManager_Box_id_set", "v:pi", box, 17)
    assert fresh("CSharp_DecoratorToolManager_Box_id_get", "i:p", box) == 17
    fresh("CSharp_delete_DecoratorToolManager_Box", "v:p", box)

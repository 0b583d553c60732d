# A moving picture over the whole screen: bars and a box that move every frame, 30 times a second.
import sys
import tkinter as t

w, h = int(sys.argv[1]), int(sys.argv[2])
root = t.Tk()
root.title("moving pattern")
root.geometry(f"{w}x{h}+0+0")
c = t.Canvas(root, width=w, height=h, highlightthickness=0, bg="black")
c.pack()
colours = ["#e04040", "#40e040", "#4040e0", "#e0e040", "#40e0e0", "#e040e0", "#ffffff", "#808080"]
bars = [c.create_rectangle(i * w // 8, 0, (i + 1) * w // 8, h, fill=col, width=0) for i, col in enumerate(colours)]
box = c.create_rectangle(0, 0, 200, 200, fill="#000000", width=0)
step = [0]


def tick():
    step[0] += 1
    x = (step[0] * 17) % (w - 200)
    y = (step[0] * 11) % (h - 200)
    c.coords(box, x, y, x + 200, y + 200)
    for i, bar in enumerate(bars):
        off = (step[0] * 9 + i * w // 8) % w
        c.coords(bar, off, 0, off + w // 8, h)
    root.after(33, tick)


tick()
root.mainloop()

; SPDX-License-Identifier: BSD-2-Clause
; Stand-in for the tape utility in the DOS shell test: appends its command
; tail and a line end to C:\TAPELOG.TXT and writes "ran" to standard output.
; Volume 13 is a tape that cannot be read: a command tail holding "V=13"
; and no digit after it ends with errorlevel 2.
        org 100h
start:
        mov dx, logname
        mov ax, 3D01h           ; open for writing
        int 21h
        jnc opened
        mov ah, 3Ch             ; create
        xor cx, cx
        int 21h
        jc done
opened:
        mov bx, ax
        mov ax, 4202h           ; to the end of the file
        xor cx, cx
        xor dx, dx
        int 21h
        mov ah, 40h
        xor ch, ch
        mov cl, [80h]           ; length of the command tail
        mov dx, 81h
        int 21h
        mov ah, 40h
        mov cx, 2
        mov dx, crlf
        int 21h
        mov ah, 3Eh
        int 21h
        mov ah, 40h             ; "ran" on standard output
        mov bx, 1
        mov cx, 5
        mov dx, ran
        int 21h
done:
        xor ch, ch
        mov cl, [80h]
        mov si, 81h
find:
        cmp cx, 4
        jb fine
        cmp word [si], 'V='
        jne next
        cmp word [si+2], '13'
        jne next
        cmp cx, 4
        je bad
        mov al, [si+4]
        cmp al, '0'
        jb bad
        cmp al, '9'
        ja bad
next:
        inc si
        dec cx
        jmp find
bad:
        mov ax, 4C02h
        int 21h
fine:
        mov ax, 4C00h
        int 21h
logname db 'C:\TAPELOG.TXT', 0
crlf    db 13, 10
ran     db 'ran', 13, 10

import { cloneElement, isValidElement, type ButtonHTMLAttributes, type ReactElement } from "react";

export type ButtonVariant =
  | "filled" | "outline" | "ghost" | "fancy" | "sidebar-row" | "sidebar-control" | "sidebar-caret"
  | "sidebar-quiet" | "destructive" | "destructive-ghost" | "destructive-tint" | "warning-ghost"
  | "accent" | "accent-fill" | "secondary" | "shade" | "overlay";
export type ButtonSize =
  | "sm" | "compact" | "default" | "prompt" | "title" | "row" | "lg" | "lg-fixed" | "xl"
  | "icon-xs" | "icon-sm" | "icon-md" | "icon-md-dot" | "icon-lg";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  asChild?: boolean;
}

export function buttonVariants({ variant = "filled", size = "default", className = "" }: {
  variant?: ButtonVariant;
  size?: ButtonSize;
  className?: string;
}): string {
  return `nuvel-button nuvel-button--${variant} nuvel-button--${size} ${className}`.trim();
}

export function Button({ variant = "filled", size = "default", asChild = false, className, type, ...rest }: ButtonProps) {
  const props = {
    "data-slot": "button",
    "data-variant": variant,
    "data-size": size,
    className: buttonVariants({ variant, size, className }),
  };
  if (asChild && isValidElement(rest.children)) {
    const child = rest.children as ReactElement<Record<string, unknown>>;
    return cloneElement(child, { ...props, ...child.props, className: `${props.className} ${String(child.props.className ?? "")}`.trim() });
  }
  return <button type={type ?? "button"} {...props} {...rest} />;
}

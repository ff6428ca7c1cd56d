-- Plans, accounts and the helpers every later migration uses.
-- Internal helpers live in schema "private", which the REST API does not expose.

create schema if not exists private;
revoke all on schema private from public;
grant usage on schema private to anon, authenticated, service_role;

create table public.plans (
  name text primary key,
  max_workspaces integer not null,          -- -1 = unlimited
  max_docs integer not null,                -- pages, Trash included
  max_picture_bytes bigint not null,
  quota_bytes bigint,                       -- null = unlimited storage
  max_item_bytes bigint not null,           -- one log entry, version or object
  max_writes_per_minute integer not null,
  max_share_people integer not null,        -- -1 = no cap
  max_invites_per_day integer not null,
  max_versions_per_doc integer not null,
  max_version_age_days integer not null,
  manual_exempt_from_age boolean not null,
  orphan_age_grace_days integer not null,
  trash_retention_days integer not null,
  rebaseline_delta_ratio double precision not null,
  rebaseline_max_deltas integer not null,
  image_max_width integer not null,
  image_jpeg_quality double precision not null
);
alter table public.plans enable row level security;

insert into public.plans values
  ('free', 3, 1000, 1000000000, 2000000000, 52428800, 600, 5, 20, 100, 30, true, 30, 14, 1, 50, 2000, 0.9),
  ('pro', -1, -1, 100000000000, 200000000000, 52428800, 1200, -1, 200, 500, 365, true, 30, 30, 1, 50, 4000, 0.9);

create table public.accounts (
  user_id uuid primary key references auth.users (id) on delete cascade,
  plan text not null default 'free' references public.plans (name),
  min_app_version text,
  retention_overrides jsonb not null default '{}',
  -- storage counters kept by triggers (bytes the account owns, guests' writes included)
  document_bytes bigint not null default 0,
  version_bytes bigint not null default 0,
  object_bytes bigint not null default 0,
  -- write-rate window of the account's own writes
  writes_window timestamptz not null default now(),
  writes_in_window integer not null default 0
);
alter table public.accounts enable row level security;
create policy accounts_own on public.accounts for select to authenticated using (user_id = auth.uid());
grant select on public.accounts to authenticated;

create function private.on_user_created() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  insert into public.accounts (user_id) values (new.id) on conflict do nothing;
  return new;
end $$;
create trigger users_make_account after insert on auth.users
  for each row execute function private.on_user_created();

-- True when the statement comes straight from an API caller, false inside our own security-definer code.
create function private.is_client() returns boolean language sql stable as $$
  select current_user in ('anon', 'authenticated')
$$;

create function private.plan_of(p_user uuid) returns public.plans
language sql stable security definer set search_path = public, pg_temp as $$
  select p.* from public.plans p
  join public.accounts a on a.plan = p.name
  where a.user_id = p_user
  union all
  select p.* from public.plans p where p.name = 'free' and not exists (select 1 from public.accounts where user_id = p_user)
  limit 1
$$;

create function private.refuse(p_word text, p_detail text default null) returns void
language plpgsql as $$
begin
  -- The word opens the message: clients recognise refusals by it.
  raise exception using errcode = 'P0001', message = p_word || coalesce(': ' || p_detail, '');
end $$;

-- Counts one write of the caller; refuses with "nuvel_write_limit" past the plan's rate.
create function private.note_write() returns void
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_user uuid := auth.uid();
  v_count integer;
  v_max integer;
begin
  if v_user is null then return; end if;
  update public.accounts
     set writes_in_window = case when writes_window < now() - interval '1 minute' then 1 else writes_in_window + 1 end,
         writes_window = case when writes_window < now() - interval '1 minute' then now() else writes_window end
   where user_id = v_user
  returning writes_in_window into v_count;
  v_max := (private.plan_of(v_user)).max_writes_per_minute;
  if v_count is not null and v_count > v_max then
    perform private.refuse('nuvel_write_limit', 'too many writes, try again in a minute');
  end if;
end $$;

-- Refuses a write of p_bytes more into p_owner's storage when the plan's quota would be passed.
create function private.check_quota(p_owner uuid, p_bytes bigint) returns void
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_plan public.plans := private.plan_of(p_owner);
  v_used bigint;
begin
  if p_bytes > v_plan.max_item_bytes then
    perform private.refuse('nuvel_too_large', 'this item is larger than the service accepts');
  end if;
  if v_plan.quota_bytes is null or p_bytes <= 0 then return; end if;
  select document_bytes + version_bytes + object_bytes into v_used from public.accounts where user_id = p_owner;
  if coalesce(v_used, 0) + p_bytes > v_plan.quota_bytes then
    perform private.refuse('nuvel_account_full', 'the account''s storage is full');
  end if;
end $$;

create function private.add_bytes(p_owner uuid, p_kind text, p_delta bigint) returns void
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  if p_owner is null or p_delta = 0 then return; end if;
  update public.accounts set
    document_bytes = greatest(0, document_bytes + case when p_kind = 'document' then p_delta else 0 end),
    version_bytes = greatest(0, version_bytes + case when p_kind = 'version' then p_delta else 0 end),
    object_bytes = greatest(0, object_bytes + case when p_kind = 'object' then p_delta else 0 end)
  where user_id = p_owner;
end $$;

-- One broadcast on a private channel.
create function private.ring(p_topic text, p_event text, p_payload jsonb default '{}') returns void
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  perform realtime.send(coalesce(p_payload, '{}'::jsonb), p_event, p_topic, true);
end $$;

create function private.as_uuid(p_text text) returns uuid language sql immutable as $$
  select case when p_text ~* '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' then p_text::uuid end
$$;

grant execute on all functions in schema private to anon, authenticated, service_role;

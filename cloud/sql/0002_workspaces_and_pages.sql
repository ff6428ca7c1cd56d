-- Workspaces, pages, each page's cloud log, versions, picture references, and the shares that give other
-- people access to a subtree. Every table has row-level security; server-kept columns are set by triggers.

create table public.workspaces (
  id uuid primary key,
  owner_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  name text not null default '',
  created_at timestamptz not null default now()
);
create index workspaces_owner on public.workspaces (owner_id);

create table public.workspace_tombstones (
  id uuid primary key,
  owner_id uuid not null,
  deleted_at timestamptz not null default now()
);
create index workspace_tombstones_owner on public.workspace_tombstones (owner_id);

-- No foreign key to workspaces: a deleted workspace's pages stay as purged tombstones so devices drop them.
create table public.documents (
  id uuid primary key,
  workspace_id uuid not null,
  parent_id uuid,
  title text,
  icon text,
  icon_symbol text,
  "order" double precision not null default 0,
  created_at timestamptz not null default now(),
  deleted_at timestamptz,
  updated_at timestamptz not null default now(),
  purged_at timestamptz,
  log_seq bigint not null default 0,
  content_updated_at timestamptz,
  content_updated_by uuid,
  created_by uuid,
  refs_indexed_at timestamptz,
  owner_id uuid
);
create index documents_workspace on public.documents (workspace_id, id);
create index documents_parent on public.documents (parent_id);
create index documents_owner on public.documents (owner_id);

create table public.document_updates (
  document_id uuid not null references public.documents (id) on delete cascade,
  seq bigint not null,
  body bytea not null,
  created_at timestamptz not null default now(),
  created_by uuid,
  primary key (document_id, seq)
);

-- Compacted state of a page's log up to seq (written by a compaction job; none yet).
create table public.document_snapshots (
  document_id uuid primary key references public.documents (id) on delete cascade,
  seq bigint not null,
  body bytea not null
);

create table public.document_versions (
  id uuid primary key,
  document_id uuid not null references public.documents (id) on delete cascade,
  is_baseline boolean not null default false,
  base_version_id uuid,
  payload bytea not null,
  kind text not null default 'auto' check (kind in ('auto', 'manual')),
  label text,
  size_bytes integer not null default 0,
  created_at timestamptz not null default now(),
  created_by uuid,
  deleted_at timestamptz,
  contributors uuid[] not null default '{}',
  refs_indexed_at timestamptz
);
create index document_versions_document on public.document_versions (document_id);

create table public.document_image_refs (
  document_id uuid not null references public.documents (id) on delete cascade,
  hash text not null check (hash ~ '^[0-9a-f]{64}$'),
  primary key (document_id, hash)
);
create index document_image_refs_hash on public.document_image_refs (hash);

create table public.document_version_image_refs (
  version_id uuid not null references public.document_versions (id) on delete cascade,
  hash text not null check (hash ~ '^[0-9a-f]{64}$'),
  primary key (version_id, hash)
);

create table public.shares (
  root_id uuid not null references public.documents (id) on delete cascade,
  user_id uuid not null references auth.users (id) on delete cascade,
  owner_id uuid not null,
  role text not null check (role in ('view', 'edit')),
  created_at timestamptz not null default now(),
  primary key (root_id, user_id)
);
create index shares_user on public.shares (user_id);
create index shares_owner on public.shares (owner_id);

create table public.share_invites (
  id uuid primary key default gen_random_uuid(),
  root_id uuid not null references public.documents (id) on delete cascade,
  owner_id uuid not null,
  email text not null,
  role text not null check (role in ('view', 'edit')),
  status text not null default 'pending' check (status in ('pending', 'accepted', 'revoked', 'bounced', 'expired')),
  expires_at timestamptz not null default now() + interval '14 days',
  created_at timestamptz not null default now(),
  accepted_by uuid
);
create unique index share_invites_open on public.share_invites (root_id, lower(email)) where status = 'pending';

create table public.share_endings (
  root_id uuid not null,
  user_id uuid not null references auth.users (id) on delete cascade,
  reason text not null,
  ended_at timestamptz not null default now(),
  primary key (root_id, user_id)
);

-- Access -------------------------------------------------------------------------------------------------------

-- The access p_user has to p_page: 'owner', 'edit', 'view' or null. A guest's access comes from live shares on
-- the page or its ancestors (at most 255 of them, as the client walks); an edit share anywhere above wins.
create function private.page_access(p_user uuid, p_page uuid) returns text
language sql stable security definer set search_path = public, pg_temp as $$
  with recursive path (id, parent_id, workspace_id, depth) as (
    select d.id, d.parent_id, d.workspace_id, 1 from public.documents d
     where d.id = p_page and d.purged_at is null
    union all
    select d.id, d.parent_id, d.workspace_id, p.depth + 1
      from path p join public.documents d on d.id = p.parent_id and d.workspace_id = p.workspace_id
     where p.depth < 256
  ), live as (
    select s.role from path
      join public.shares s on s.root_id = path.id and s.user_id = p_user
      join public.documents r on r.id = s.root_id and r.deleted_at is null and r.purged_at is null
  )
  select case
    when p_user is null then null
    when exists (select 1 from public.documents d join public.workspaces w on w.id = d.workspace_id
                  where d.id = p_page and w.owner_id = p_user) then 'owner'
    when exists (select 1 from live where role = 'edit') then 'edit'
    when exists (select 1 from live) then 'view'
  end
$$;

-- Access to a row as written: a row just inserted or moved is not yet visible to page_access in the same
-- statement, so its access also comes through its parent (same workspace, not purged).
create function private.row_access(p_id uuid, p_parent uuid, p_workspace uuid, p_purged timestamptz) returns text
language sql stable security definer set search_path = public, pg_temp as $$
  select coalesce(private.page_access(auth.uid(), p_id),
    case when p_purged is null and p_parent is not null
              and exists (select 1 from public.documents where id = p_parent and workspace_id = p_workspace)
         then private.page_access(auth.uid(), p_parent) end)
$$;

create function private.owns_workspace(p_workspace uuid) returns boolean
language sql stable security definer set search_path = public, pg_temp as $$
  select exists (select 1 from public.workspaces where id = p_workspace and owner_id = auth.uid())
$$;

-- Every share root on the page's path (for "share:" broadcasts), whoever the share is with.
create function private.share_roots_above(p_page uuid) returns setof uuid
language sql stable security definer set search_path = public, pg_temp as $$
  with recursive path (id, parent_id, workspace_id, depth) as (
    select d.id, d.parent_id, d.workspace_id, 1 from public.documents d where d.id = p_page
    union all
    select d.id, d.parent_id, d.workspace_id, p.depth + 1
      from path p join public.documents d on d.id = p.parent_id and d.workspace_id = p.workspace_id
     where p.depth < 256
  )
  select distinct s.root_id from path join public.shares s on s.root_id = path.id
$$;

create function private.ring_page(p_page uuid, p_workspace uuid, p_event text, p_payload jsonb) returns void
language plpgsql security definer set search_path = public, pg_temp as $$
declare v_root uuid;
begin
  perform private.ring('ws:' || p_workspace, p_event, p_payload);
  for v_root in select private.share_roots_above(p_page) loop
    perform private.ring('share:' || v_root, p_event, p_payload);
  end loop;
end $$;

-- Workspaces ---------------------------------------------------------------------------------------------------

create function private.workspaces_before_insert() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  if exists (select 1 from public.workspace_tombstones t where t.id = new.id and t.owner_id = auth.uid()) then
    perform private.refuse('workspace_deleted', 'this workspace was deleted');
  end if;
  perform private.note_write();
  return new;
end $$;

create function private.workspaces_after_insert() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
declare v_max integer := (private.plan_of(new.owner_id)).max_workspaces;
begin
  perform pg_advisory_xact_lock(hashtext('workspaces:' || new.owner_id));
  if v_max >= 0 and (select count(*) from public.workspaces where owner_id = new.owner_id) > v_max then
    perform private.refuse('nuvel_workspace_limit', 'the plan''s workspace limit is reached');
  end if;
  return null;
end $$;

create function private.workspaces_before_update() returns trigger
language plpgsql as $$
begin
  if new.owner_id <> old.owner_id then
    raise exception using errcode = '42501', message = 'a workspace cannot change owner';
  end if;
  if private.is_client() then perform private.note_write(); end if;
  return new;
end $$;

-- Deleting a workspace leaves a tombstone, purges its pages and ends the shares inside it.
create function private.workspaces_after_delete() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
declare v_share record;
begin
  insert into public.workspace_tombstones (id, owner_id) values (old.id, old.owner_id) on conflict (id) do nothing;
  for v_share in select s.* from public.shares s join public.documents d on d.id = s.root_id
                  where d.workspace_id = old.id loop
    perform private.ring('me:' || v_share.user_id, 'share', jsonb_build_object('r', v_share.root_id, 'a', null));
  end loop;
  delete from public.shares s using public.documents d where d.id = s.root_id and d.workspace_id = old.id;
  delete from public.share_invites i using public.documents d where d.id = i.root_id and d.workspace_id = old.id;
  perform private.purge_content(array(select id from public.documents where workspace_id = old.id and purged_at is null));
  perform private.ring('ws:' || old.id, 'gone', '{}');
  return null;
end $$;

-- Pages --------------------------------------------------------------------------------------------------------

create function private.documents_before_insert() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  if exists (select 1 from public.workspace_tombstones t where t.id = new.workspace_id and t.owner_id = auth.uid()) then
    perform private.refuse('workspace_deleted', 'this workspace was deleted');
  end if;
  new.owner_id := (select owner_id from public.workspaces where id = new.workspace_id);
  new.created_by := auth.uid();
  new.log_seq := 0;
  new.purged_at := null;
  new.content_updated_at := null;
  new.content_updated_by := null;
  new.refs_indexed_at := null;
  new.created_at := coalesce(new.created_at, now());
  new.updated_at := now();
  new."order" := coalesce(new."order", 0);
  perform private.note_write();
  return new;
end $$;

-- Plan limits run after the row-level check, so a caller without access learns nothing from them.
create function private.documents_after_insert() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
declare v_max integer := (private.plan_of(new.owner_id)).max_docs;
begin
  perform pg_advisory_xact_lock(hashtext('documents:' || new.owner_id));
  if v_max >= 0 and (select count(*) from public.documents where owner_id = new.owner_id and purged_at is null) > v_max then
    perform private.refuse('nuvel_doc_limit', 'the plan''s page limit is reached');
  end if;
  perform private.ring_page(new.id, new.workspace_id, 'doc', jsonb_build_object('d', new.id));
  return null;
end $$;

create function private.documents_before_update() returns trigger
language plpgsql as $$
declare v_uid uuid := auth.uid();
begin
  if private.is_client() then
    if old.purged_at is not null then
      perform private.refuse('document_purged', 'this page was deleted for good');
    end if;
    if new.workspace_id is distinct from old.workspace_id then
      raise exception using errcode = '42501', message = 'a page cannot move to another workspace';
    end if;
    -- kept by the server, whatever the caller sent
    new.owner_id := old.owner_id;
    new.created_by := old.created_by;
    new.created_at := old.created_at;
    new.log_seq := old.log_seq;
    new.purged_at := old.purged_at;
    new.content_updated_at := old.content_updated_at;
    new.content_updated_by := old.content_updated_by;
    new.refs_indexed_at := old.refs_indexed_at;
    new."order" := coalesce(new."order", 0);
    if not private.owns_workspace(old.workspace_id) then
      -- a guest moves or trashes only pages they made, and only inside their editable subtree
      if new.parent_id is distinct from old.parent_id then
        if old.created_by is distinct from v_uid or new.parent_id is null
           or coalesce(private.page_access(v_uid, new.parent_id), '') not in ('edit')
           or (select workspace_id from public.documents where id = new.parent_id) <> old.workspace_id then
          raise exception using errcode = '42501', message = 'permission denied: this page cannot be moved there';
        end if;
      end if;
      if new.deleted_at is distinct from old.deleted_at and old.created_by is distinct from v_uid then
        raise exception using errcode = '42501', message = 'permission denied: only its author can trash or restore this page';
      end if;
    end if;
    perform private.note_write();
  end if;
  if (new.parent_id, new.title, new.icon, new.icon_symbol, new."order", new.deleted_at, new.purged_at)
     is distinct from (old.parent_id, old.title, old.icon, old.icon_symbol, old."order", old.deleted_at, old.purged_at) then
    -- clients apply a row only when strictly newer in whole milliseconds
    new.updated_at := greatest(now(), old.updated_at + interval '1 millisecond');
  else
    new.updated_at := old.updated_at;
  end if;
  return new;
end $$;

create function private.documents_after_update() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  if new.updated_at is distinct from old.updated_at then
    perform private.ring_page(new.id, new.workspace_id, 'doc', jsonb_build_object('d', new.id));
  end if;
  return null;
end $$;

-- Cloud log ----------------------------------------------------------------------------------------------------

-- Each page's log is gapless from 1: seq is taken from the page row under its lock.
create function private.document_updates_before_insert() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_doc public.documents;
  v_access text;
  v_size bigint := octet_length(new.body);
begin
  select * into v_doc from public.documents where id = new.document_id for update;
  if not found then
    raise exception using errcode = '23503',
      message = 'insert or update on table "document_updates" violates foreign key constraint "document_updates_document_id_fkey"',
      detail = 'Key (document_id)=(' || new.document_id || ') is not present in table "documents".';
  end if;
  v_access := private.page_access(auth.uid(), new.document_id);
  if v_doc.purged_at is not null and (v_access is not null or v_doc.owner_id = auth.uid()) then
    perform private.refuse('document_purged', 'this page was deleted for good');
  end if;
  if coalesce(v_access, '') not in ('owner', 'edit') then
    raise exception using errcode = '42501', message = 'new row violates row-level security policy for table "document_updates"';
  end if;
  perform private.check_quota(v_doc.owner_id, v_size);
  perform private.note_write();
  update public.documents
     set log_seq = log_seq + 1, content_updated_at = now(), content_updated_by = auth.uid()
   where id = new.document_id
  returning log_seq into new.seq;
  new.created_at := now();
  new.created_by := auth.uid();
  perform private.add_bytes(v_doc.owner_id, 'document', v_size);
  return new;
end $$;

create function private.document_updates_after_insert() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
declare v_ws uuid := (select workspace_id from public.documents where id = new.document_id);
begin
  perform private.ring_page(new.document_id, v_ws, 'upd', jsonb_build_object('d', new.document_id, 's', new.seq));
  return null;
end $$;

-- Versions -----------------------------------------------------------------------------------------------------

create function private.document_versions_before_insert() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
declare
  v_doc public.documents;
  v_access text;
begin
  select * into v_doc from public.documents where id = new.document_id;
  if not found then
    raise exception using errcode = '23503',
      message = 'insert or update on table "document_versions" violates foreign key constraint "document_versions_document_id_fkey"',
      detail = 'Key (document_id)=(' || new.document_id || ') is not present in table "documents".';
  end if;
  v_access := private.page_access(auth.uid(), new.document_id);
  if v_doc.purged_at is not null and (v_access is not null or v_doc.owner_id = auth.uid()) then
    perform private.refuse('document_purged', 'this page was deleted for good');
  end if;
  if coalesce(v_access, '') not in ('owner', 'edit') then
    raise exception using errcode = '42501', message = 'new row violates row-level security policy for table "document_versions"';
  end if;
  -- a version already stored is left as it is (the client upserts ignoring duplicates)
  if not exists (select 1 from public.document_versions where id = new.id) then
    perform private.check_quota(v_doc.owner_id, octet_length(new.payload));
    perform private.note_write();
  end if;
  new.created_by := auth.uid();
  new.deleted_at := null;
  new.contributors := array[auth.uid()];
  new.refs_indexed_at := null;
  new.size_bytes := octet_length(new.payload);
  return new;
end $$;

create function private.document_versions_bytes() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  if tg_op = 'INSERT' then
    perform private.add_bytes((select owner_id from public.documents where id = new.document_id), 'version', octet_length(new.payload));
  elsif tg_op = 'DELETE' then
    perform private.add_bytes((select owner_id from public.documents where id = old.document_id), 'version', -octet_length(old.payload));
  end if;
  return null;
end $$;

create function private.document_updates_deleted() returns trigger
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  perform private.add_bytes((select owner_id from public.documents where id = old.document_id), 'document', -octet_length(old.body));
  return null;
end $$;

-- Purging: pages become tombstones; their content, versions and picture references go.
create function private.purge_content(p_ids uuid[]) returns void
language plpgsql security definer set search_path = public, pg_temp as $$
begin
  update public.documents set purged_at = now() where id = any(p_ids) and purged_at is null;
  delete from public.document_updates where document_id = any(p_ids);
  delete from public.document_snapshots where document_id = any(p_ids);
  delete from public.document_versions where document_id = any(p_ids);
  delete from public.document_image_refs where document_id = any(p_ids);
  delete from public.shares where root_id = any(p_ids);
  delete from public.share_invites where root_id = any(p_ids);
end $$;

-- Triggers -----------------------------------------------------------------------------------------------------

create trigger workspaces_before_insert before insert on public.workspaces
  for each row execute function private.workspaces_before_insert();
create trigger workspaces_after_insert after insert on public.workspaces
  for each row execute function private.workspaces_after_insert();
create trigger workspaces_before_update before update on public.workspaces
  for each row execute function private.workspaces_before_update();
create trigger workspaces_after_delete after delete on public.workspaces
  for each row execute function private.workspaces_after_delete();

create trigger documents_before_insert before insert on public.documents
  for each row execute function private.documents_before_insert();
create trigger documents_after_insert after insert on public.documents
  for each row execute function private.documents_after_insert();
create trigger documents_before_update before update on public.documents
  for each row execute function private.documents_before_update();
create trigger documents_after_update after update on public.documents
  for each row execute function private.documents_after_update();

create trigger document_updates_before_insert before insert on public.document_updates
  for each row execute function private.document_updates_before_insert();
create trigger document_updates_after_insert after insert on public.document_updates
  for each row execute function private.document_updates_after_insert();
create trigger document_updates_deleted after delete on public.document_updates
  for each row execute function private.document_updates_deleted();

create trigger document_versions_before_insert before insert on public.document_versions
  for each row execute function private.document_versions_before_insert();
create trigger document_versions_bytes after insert or delete on public.document_versions
  for each row execute function private.document_versions_bytes();

-- Row-level security -------------------------------------------------------------------------------------------

alter table public.workspaces enable row level security;
alter table public.workspace_tombstones enable row level security;
alter table public.documents enable row level security;
alter table public.document_updates enable row level security;
alter table public.document_snapshots enable row level security;
alter table public.document_versions enable row level security;
alter table public.document_image_refs enable row level security;
alter table public.document_version_image_refs enable row level security;
alter table public.shares enable row level security;
alter table public.share_invites enable row level security;
alter table public.share_endings enable row level security;

-- Only the caller's own workspaces: every row seen is added to the device as the caller's own.
create policy workspaces_select on public.workspaces for select to authenticated using (owner_id = auth.uid());
create policy workspaces_insert on public.workspaces for insert to authenticated with check (owner_id = auth.uid());
create policy workspaces_update on public.workspaces for update to authenticated
  using (owner_id = auth.uid()) with check (owner_id = auth.uid());
create policy workspaces_delete on public.workspaces for delete to authenticated using (owner_id = auth.uid());

create policy workspace_tombstones_select on public.workspace_tombstones for select to authenticated
  using (owner_id = auth.uid());

create policy documents_select on public.documents for select to authenticated
  using (owner_id = auth.uid() or private.row_access(id, parent_id, workspace_id, purged_at) is not null);
create policy documents_insert on public.documents for insert to authenticated
  with check (
    private.owns_workspace(workspace_id)
    or (parent_id is not null
        and private.page_access(auth.uid(), parent_id) = 'edit'
        and exists (select 1 from public.documents p where p.id = documents.parent_id and p.workspace_id = documents.workspace_id)));
create policy documents_update on public.documents for update to authenticated
  using (owner_id = auth.uid() or private.page_access(auth.uid(), id) in ('owner', 'edit'))
  with check (owner_id = auth.uid() or private.row_access(id, parent_id, workspace_id, purged_at) in ('owner', 'edit'));

create policy document_updates_select on public.document_updates for select to authenticated
  using (private.page_access(auth.uid(), document_id) is not null);
create policy document_updates_insert on public.document_updates for insert to authenticated
  with check (private.page_access(auth.uid(), document_id) in ('owner', 'edit'));

create policy document_versions_select on public.document_versions for select to authenticated
  using (private.page_access(auth.uid(), document_id) is not null);
create policy document_versions_insert on public.document_versions for insert to authenticated
  with check (private.page_access(auth.uid(), document_id) in ('owner', 'edit'));

create policy document_image_refs_select on public.document_image_refs for select to authenticated
  using (private.page_access(auth.uid(), document_id) is not null);
create policy document_image_refs_insert on public.document_image_refs for insert to authenticated
  with check (private.page_access(auth.uid(), document_id) in ('owner', 'edit'));
create policy document_image_refs_delete on public.document_image_refs for delete to authenticated
  using (private.page_access(auth.uid(), document_id) in ('owner', 'edit'));

create policy document_version_image_refs_select on public.document_version_image_refs for select to authenticated
  using (exists (select 1 from public.document_versions v where v.id = version_id
                  and private.page_access(auth.uid(), v.document_id) is not null));

-- shares, invitations and endings are reached only through their procedures

grant select, insert, update, delete on public.workspaces to authenticated;
grant select on public.workspace_tombstones to authenticated;
grant select, insert, update on public.documents to authenticated;
grant select, insert on public.document_updates to authenticated;
grant select, insert on public.document_versions to authenticated;
grant select, insert, delete on public.document_image_refs to authenticated;
grant select on public.document_version_image_refs to authenticated;
grant all on all tables in schema public to service_role;

grant execute on all functions in schema private to anon, authenticated, service_role;
